// The gateway's reads and writes of open files, with the flow control of its posted writes.

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "api/gateway/gateway_call.h"
#include "api/gateway/large_page_pool.h"
#include "api/gateway/open_file_handle.h"
#include "base/iovec.h"
#include "client/yfs_comms.h"
#include "dispatch/global_dispatch.h"
#include "vorn/gateway.h"

namespace vorn::fs {

// Reads and writes open files for the gateway, and slows down a gateway that posts writes faster
// than they complete. Each call checks its arguments and gets a pass from the file before it
// starts an operation on the file's queue. A waiting write reports its result after it has run; a
// posted one is reported as done at once and its page is freed later. Both go through ReleaseStep,
// which delays the call-back while the file's outstanding writes exceed this limit.
std::atomic<int32_t> g_InodeMaxAsyncWriteReq = 128;

namespace {

constexpr auto kHeldBackRetry = std::chrono::milliseconds(1);

// The length may be at most 2147483647 bytes; one more is refused, as is a negative offset.
bool Fits(size_t len, int64_t offset) { return len <= INT32_MAX && offset >= 0; }

// One write. Its call-back and its completion each own it; the handle is held until both have run.
struct WriteWA {
  // Begin is matched by End in the write's completion, not in the destructor, so the count falls
  // even while the call-back is still held back. If it waited for the destructor, held call-backs
  // could keep each other waiting.
  WriteWA(GatewayFile& file, GatewayCallBack done)
      : file(file), done(done), queue(YfsComms::GetYfsCpuQid(file.file().fid())) {
    file.Hold();
    file.writes().Begin();
  }
  ~WriteWA() { file.Release(); }

  GatewayFile& file;
  const GatewayCallBack done;
  const CpuQid queue;
};

// The gateway's call-back, held back on the file's queue while too many writes are outstanding.
void ReleaseStep(std::shared_ptr<WriteWA> wa, Status status) {
  // With a limit of 128, a count of 128 lets the call-back through and 129 holds it. The limit is
  // read again at each try.
  if (wa->file.writes().numAsyncWrites() > g_InodeMaxAsyncWriteReq) {
    Task again = [wa, status]() mutable { ReleaseStep(std::move(wa), status); };
    // Off the file's queue the step first moves there without delay and checks again; the timed
    // retries then start from that queue.
    if (GlobalDispatch::MyCpuQid() == wa->queue) {
      GlobalDispatch::AddTimed(kHeldBackRetry, std::move(again));
    } else {
      GlobalDispatch::ExecuteAt(wa->queue, std::move(again));
    }
    return;
  }
  wa->done(status);
}

}  // namespace

void Read(uint64_t file, void* buf, size_t len, int64_t offset, int64_t* got, Creds* creds,
          GatewayDone cb, void* arg) {
  *got = 0;
  GatewayFile& open = *GatewayFile::From(file);
  // The caller's credentials win, then those of the handle; null if there are neither.
  const Creds* user_creds = creds != nullptr ? creds : open.creds() ? &*open.creds() : nullptr;
  const GatewayUser user = GatewayUser::Of(open.client(), user_creds, /*check_own=*/true);
  if (!user.made.ok()) {
    errno = user.made.code();
    return cb(arg, user.made.code());
  }
  if (!Fits(len, offset)) return cb(arg, EINVAL);
  Result<InodePlus::Pass> pass = open.file().Admit();
  if (!pass.ok()) return cb(arg, pass.code());

  auto* const bytes = static_cast<uint8_t*>(buf);
  StartReported(open.client(), user, "AsyncRead", YfsComms::GetYfsCpuQid(open.file().fid()),
                {cb, arg}, [&open, pass = *std::move(pass), bytes, len, offset, got]() -> Status {
                  // On failure `*got` stays at the 0 set on entry.
                  VORN_ASSIGN(const size_t count, open.file().pread(pass, {bytes, len}, offset));
                  *got = static_cast<int64_t>(count);
                  return Status::Ok();
                });
}

void Write(uint64_t file, void* buf, size_t len, int64_t offset, int64_t* written, bool wait,
           GatewayDone cb, void* arg) {
  GatewayFile& open = *GatewayFile::From(file);
  if (wait) *written = 0;
  std::optional<uint64_t> page;
  // A posted write outlives the call and frees its page itself, so the data must lie in a page
  // that the pool handed out. Other buffers are refused with EINVAL.
  if (!wait) page = largePagePool().HandedOutPage(buf, len);
  if (!Fits(len, offset) || (!wait && !page)) {
    if (wait) *written = -1;
    return cb(arg, EINVAL);
  }
  Result<InodePlus::Pass> pass = open.file().Admit();
  if (pass.ok() && !IsWritable(open.file().type())) pass = Status(EBADF);
  if (!pass.ok()) {
    if (wait) *written = -1;
    return cb(arg, pass.code());
  }

  // Made only after the last check, so a refused write neither holds the handle nor counts as
  // outstanding.
  auto wa = std::make_shared<WriteWA>(open, GatewayCallBack{cb, arg});
  OperationBody body = [wa, pass = *std::move(pass), data = MakeIov(buf, len), offset]() {
    return wa->file.file().write(pass, IovSpan(&data, 1), offset).status();
  };
  const OperationOptions options = {.pool = "AsyncWrite", .queue = wa->queue, .callback_arg = arg};
  if (wait) {
    StartOperation(options, std::move(body), [wa, written, len](Status status) {
      // Ended before ReleaseStep looks at the count, so this write does not hold back its own
      // call-back.
      wa->file.writes().End();
      *written = status.ok() ? static_cast<int64_t>(len) : -1;
      ReleaseStep(wa, status);
    });
    return;
  }

  // A failure stays with the file, for its next sync or close to report.
  StartOperation(options, std::move(body), [wa, page = *page](Status status) mutable {
    // From here the page may be handed out again; the gateway must not touch it once a posted
    // write was accepted.
    largePagePool().BulkFree(1, &page);
    wa->file.writes().End(status);
  });
  *written = static_cast<int64_t>(len);
  // Success here means accepted, not written: the call-back can run before the data has reached
  // the file.
  ReleaseStep(std::move(wa), Status::Ok());
}

}  // namespace vorn::fs
