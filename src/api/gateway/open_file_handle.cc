#include "api/gateway/open_file_handle.h"

namespace vorn::fs {

void AsyncWrites::End(Status posted) {
  if (!posted.ok()) {
    int none = 0;
    error_.compare_exchange_strong(none, posted.code(), std::memory_order_acq_rel);
  }
  if (count_.fetch_sub(1, std::memory_order_seq_cst) != 1) return;
  const MutexLock lock(mutex_);
  none_.NotifyAll();
}

void AsyncWrites::WaitUntilNone(Where where) {
  MutexLock lock(mutex_);
  none_.Wait(
      lock, [this] { return numAsyncWrites() == 0; }, where);
}

void GatewayFile::Hold() {
  const MutexLock lock(mutex_);
  ++holds_;
}

// Notified under the lock: the closer destroys the handle once it sees no hold.
void GatewayFile::Release() {
  const MutexLock lock(mutex_);
  if (--holds_ == 0) released_.NotifyAll();
}

Status GatewayFile::Close() {
  {
    MutexLock lock(mutex_);
    released_.Wait(lock, [this] { return holds_ == 0; });
  }
  return file_->closeFile(/*flush=*/true);
}

}  // namespace vorn::fs
