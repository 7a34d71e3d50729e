#include "api/table/client_handle.h"

#include <utility>

#include "api/table/connection_handle.h"
#include "base/trace.h"
#include "dispatch/global_dispatch.h"
#include "dispatch/vorn_thread_pool.h"

namespace vorn::db {
namespace {

std::atomic<uint64_t> globalSequenceNumber{0};
std::atomic<uint64_t> globalMutSequenceNumber{0};

}  // namespace

uint64_t getNextMutSequenceNumber() { return ++globalMutSequenceNumber; }

vorn::fs::CpuQid GetDBAsyncWorkQid() {
  const auto queues = static_cast<uint64_t>(vorn::fs::VornThreadPool::FileQueueCount());
  return static_cast<vorn::fs::CpuQid>(vorn::fs::kFirstFileQueue +
                                       (++globalSequenceNumber % queues));
}

ZedaZOClientHandle::ZedaZOClientHandle(ZedaZOConnectionHandle* connection)
    : ZedaZOHandle(kClientHandle), connection_(connection), cluster_(connection->cluster()) {}

ZedaZOClientHandle::~ZedaZOClientHandle() { connection_ = nullptr; }

bool ZedaZOClientHandle::enqueueOperation(ZedaZOOpHandle* op, bool isMutation) {
  {
    const vorn::fs::MutexLock lock(mutex_);
    if (isMutation) {
      op->sequenceNumber = getNextMutSequenceNumber();
      op->resetForSend();
      ++totalEnqueuedMutations_;
    }
    ++outstanding_;
  }
  // Handed over with the lock released: the worker that the queue wakes may take this thread's
  // processor, and every sender and worker of the handle would then wait for a lock whose holder
  // does not run.
  if (vorn::fs::VornThreadPool::EnqueueHandle(op, /*noWait=*/true)) return true;
  CountOut(isMutation, {&op->sequenceNumber, 1}, /*pickedUp=*/false);
  return false;
}

bool ZedaZOClientHandle::enqueueAsyncOp(ZedaZOOpHandle* op, bool dontWait) {
  op->pool = vorn::fs::VornThreadPool::GetInstance();
  if (!op->pool->enqueueOrWait(dontWait)) return false;
  {
    const vorn::fs::MutexLock lock(mutex_);
    ++outstanding_;
  }
  if (op->qid == vorn::fs::kNoQueue) op->qid = GetDBAsyncWorkQid();
  vorn::fs::GlobalDispatch::ExecuteAt(op->qid, [op] { op->processWork(); });
  return true;
}

void ZedaZOClientHandle::dequeueMutation(uint64_t sequenceNumber) {
  dequeueMutations({&sequenceNumber, 1});
}

void ZedaZOClientHandle::dequeueMutations(std::span<const uint64_t> numbers) {
  bool pushNow = false;
  {
    const vorn::fs::MutexLock lock(mutex_);
    totalEnqueuedMutations_ -= numbers.size();
    totalUnflushedMutations_ += numbers.size();
    for (FlushCallRecord& record : flushCalls_) {
      for (const uint64_t sequenceNumber : numbers) {
        if (record.sequenceNumber <= sequenceNumber) continue;
        --record.stillQueued;
        ++record.pickedUp;
        pushNow = pushNow || record.stillQueued == 0;
      }
    }
  }
  // Every mutation that flush waits for is in the put buffers now: push them out rather than
  // when they fill or age.
  if (pushNow) connection_->flushInodes(cluster_);
}

bool ZedaZOClientHandle::Complete(const FlushCallRecord& record) const {
  if (record.destroyCallback != nullptr) return outstanding_ == 0;
  return record.stillQueued == 0 && record.pickedUp == 0;
}

void ZedaZOClientHandle::operationFlushed(bool isMutation, uint64_t sequenceNumber) {
  CountOut(isMutation, {&sequenceNumber, 1}, /*pickedUp=*/true);
}

void ZedaZOClientHandle::mutationsFlushed(std::span<const uint64_t> numbers) {
  CountOut(/*isMutation=*/true, numbers, /*pickedUp=*/true);
}

void ZedaZOClientHandle::CountOut(bool isMutation, std::span<const uint64_t> numbers,
                                  bool pickedUp) {
  if (numbers.empty()) return;
  // Another thread may answer the destroy record and delete this handle as soon as the lock is
  // let go, unless this one is the one to answer.
  ZedaZOConnectionHandle* const connection = connection_;
  vorn::fs::VorClient* const cluster = cluster_;
  bool answer = false;
  bool pushNow = false;
  {
    const vorn::fs::MutexLock lock(mutex_);
    outstanding_ -= static_cast<uint32_t>(numbers.size());
    if (isMutation)
      (pickedUp ? totalUnflushedMutations_ : totalEnqueuedMutations_) -= numbers.size();
    for (auto it = flushCalls_.begin(); it != flushCalls_.end();) {
      for (const uint64_t sequenceNumber : numbers) {
        if (!isMutation || it->sequenceNumber <= sequenceNumber) continue;
        if (pickedUp && it->pickedUp > 0) --it->pickedUp;
        // A mutation that never reached the queue leaves the count of those still queued.
        if (!pickedUp && it->stillQueued > 0 && --it->stillQueued == 0) pushNow = true;
      }
      if (Complete(*it)) {
        due_.push_back(*it);
        it = flushCalls_.erase(it);
      } else {
        ++it;
      }
    }
    answer = !due_.empty() && !std::exchange(answering_, true);
  }
  if (pushNow) connection->flushInodes(cluster);
  if (answer) AnswerDue();
}

void ZedaZOClientHandle::AnswerDue() {
  vorn::fs::MutexLock lock(mutex_);
  while (!due_.empty()) {
    const FlushCallRecord record = due_.front();
    due_.pop_front();
    lock.unlock();
    Answer(record);
    // A destroy record is the last: it deleted this handle.
    if (record.destroyCallback != nullptr) return;
    lock.lock();
  }
  answering_ = false;
}

void ZedaZOClientHandle::enqueueFlushCall(Callback callback, void* userData, bool isDestroy) {
  FlushCallRecord record;
  (isDestroy ? record.destroyCallback : record.flushCallback) = callback;
  record.userData = userData;
  {
    vorn::fs::MutexLock lock(mutex_);
    if (totalEnqueuedMutations_ == 0 && totalUnflushedMutations_ != 0) {
      lock.unlock();
      connection_->flushInodes(cluster_);
      lock.lock();
    }
    record.stillQueued = totalEnqueuedMutations_;
    record.pickedUp = totalUnflushedMutations_;
    const bool wait =
        isDestroy ? outstanding_ != 0 : record.stillQueued != 0 || record.pickedUp != 0;
    if (wait) {
      record.sequenceNumber = getNextMutSequenceNumber();
      flushCalls_.push_back(record);
      return;
    }
    due_.push_back(record);
    if (std::exchange(answering_, true)) return;  // Answered after the call-back that runs.
  }
  AnswerDue();
}

void ZedaZOClientHandle::Answer(const FlushCallRecord& record) {
  if (record.flushCallback != nullptr) {
    record.flushCallback(0, this, record.userData);
  } else if (record.destroyCallback != nullptr) {
    connection_->removeClientHandle();
    vorn::fs::FlushTrace();
    record.destroyCallback(0, this, record.userData);
    delete this;
  } else {
    VORN_ERROR(LibTableApi, "ZedaZOClientHandle: no callback specified");
  }
}

}  // namespace vorn::db
