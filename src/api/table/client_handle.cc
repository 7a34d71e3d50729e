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
  if (record.pushing) return false;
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
    for (FlushCallRecord& record : flushCalls_) {
      for (const uint64_t sequenceNumber : numbers) {
        if (!isMutation || record.sequenceNumber <= sequenceNumber) continue;
        if (pickedUp && record.pickedUp > 0) --record.pickedUp;
        // A mutation that never reached the queue leaves the count of those still queued.
        if (!pickedUp && record.stillQueued > 0 && --record.stillQueued == 0) pushNow = true;
      }
    }
    answer = TakeDue();
  }
  if (pushNow) connection->flushInodes(cluster);
  if (answer) AnswerDue();
}

bool ZedaZOClientHandle::TakeDue() {
  while (!flushCalls_.empty() && Complete(flushCalls_.front())) {
    due_.push_back(flushCalls_.front());
    flushCalls_.pop_front();
  }
  return !due_.empty() && !std::exchange(answering_, true);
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
    record.stillQueued = totalEnqueuedMutations_;
    record.pickedUp = totalUnflushedMutations_;
    // Every mutation it waits for is in the put buffers: it pushes them out itself. Counted first
    // and answered only after the push, so that a mutation picked up meanwhile, which it counts,
    // went out with the push too.
    record.pushing = record.stillQueued == 0 && record.pickedUp != 0;
    // Behind a record not yet answered it waits its turn: no answer overtakes another.
    const bool wait =
        record.pushing || !flushCalls_.empty() ||
        (isDestroy ? outstanding_ != 0 : record.stillQueued != 0 || record.pickedUp != 0);
    if (wait) {
      record.sequenceNumber = getNextMutSequenceNumber();
      flushCalls_.push_back(record);
      if (!record.pushing) return;
    } else {
      due_.push_back(record);
      if (std::exchange(answering_, true)) return;  // Answered after the call-back that runs.
    }
  }
  if (record.pushing) {
    connection_->flushInodes(cluster_);
    // Until now no record at or behind this one could be answered, a destroy record neither: the
    // handle is still there.
    vorn::fs::MutexLock lock(mutex_);
    for (FlushCallRecord& waiting : flushCalls_) {
      if (waiting.sequenceNumber == record.sequenceNumber) waiting.pushing = false;
    }
    if (!TakeDue()) return;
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
