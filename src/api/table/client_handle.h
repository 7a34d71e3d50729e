#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <span>

#include "api/table/handles.h"
#include "dispatch/mutex.h"

namespace vorn::fs {
class VorClient;
}

namespace vorn::db {

class ZedaZOConnectionHandle;

// The next value of the one sequence that numbers both mutations and flush requests, so that
// whether a mutation was sent before a flush is a comparison of two numbers. The first is 1.
uint64_t getNextMutSequenceNumber();
// The next dispatch queue for a scan: the table work queues in turn.
vorn::fs::CpuQid GetDBAsyncWorkQid();

// What a caller sends operations through. It counts what it handed to the pools and answers flush
// and destroy requests once what was sent before them has finished: a flush after every mutation
// sent before it has called back, a destroy after every operation of the handle has.
// Operations of one client may run at once and finish in any order.
//
// Members take the mutex themselves. It is held while a mutation's own mutex is taken, never while
// the connection's or a pool's is: an operation is counted before it is handed to a pool and
// counted out again when the pool refuses it; flushInodes, the uncounting of the handle and every
// call-back run after the mutex is released.
class ZedaZOClientHandle : public ZedaZOHandle, public hb_client_type {
 public:
  using Callback = void (*)(int32_t status, hb_client_t client, void* extra);

  explicit ZedaZOClientHandle(ZedaZOConnectionHandle* connection);
  ~ZedaZOClientHandle() override;

  // Hands an operation to the normal pool without waiting; false, with nothing counted, when its
  // queue is full. A mutation is numbered and its completion state reset first.
  bool enqueueOperation(ZedaZOOpHandle* op, bool isMutation);
  // Admits a scan step to its dispatch queue, bounded by the normal pool's room; false when that
  // pool is full and `dontWait`.
  bool enqueueAsyncOp(ZedaZOOpHandle* op, bool dontWait);
  // A worker has picked up the mutation numbered `sequenceNumber`, or those numbered `numbers`.
  void dequeueMutation(uint64_t sequenceNumber);
  void dequeueMutations(std::span<const uint64_t> numbers);
  // An operation has finished and called back; non-mutations pass kNoSequenceNumber.
  void operationFlushed(bool isMutation, uint64_t sequenceNumber);
  // The mutations numbered `numbers` have finished and called back.
  void mutationsFlushed(std::span<const uint64_t> numbers);
  // Registers a flush or a destroy request, or answers it at once on this thread.
  void enqueueFlushCall(Callback callback, void* userData, bool isDestroy);

  ZedaZOConnectionHandle* connection() const { return connection_; }
  vorn::fs::VorClient* cluster() const { return cluster_; }

 private:
  struct FlushCallRecord {
    Callback flushCallback = nullptr;    // Null for a destroy record.
    Callback destroyCallback = nullptr;  // Null for a flush record.
    void* userData = nullptr;
    uint64_t sequenceNumber = kNoSequenceNumber;
    uint64_t stillQueued = 0;  // Mutations it waits for that no worker has picked up yet.
    uint64_t pickedUp = 0;     // Mutations it waits for that are picked up but not finished.
    bool pushing = false;      // Its caller pushes the put buffers out; not answered before.
  };

  bool Complete(const FlushCallRecord& record) const;
  // An operation is done: it finished (`pickedUp`), or the pool refused it. Answers the records
  // that this completes.
  void CountOut(bool isMutation, std::span<const uint64_t> numbers, bool pickedUp);
  // Moves the records that are complete to due_, oldest first, up to the first that is not; true
  // when this thread is the one to answer them. Holds mutex_.
  bool TakeDue();
  // Answers the records that are due, oldest first, on the thread that set answering_; others
  // only add to due_. No answer overtakes another, and the destroy record's, the last, comes only
  // once every earlier call-back has returned.
  void AnswerDue();
  void Answer(const FlushCallRecord& record);

  vorn::fs::Mutex mutex_;
  uint32_t outstanding_ = 0;                // Guarded by mutex_.
  uint64_t totalEnqueuedMutations_ = 0;     // Guarded by mutex_.
  uint64_t totalUnflushedMutations_ = 0;    // Guarded by mutex_.
  std::deque<FlushCallRecord> flushCalls_;  // Guarded by mutex_.
  std::deque<FlushCallRecord> due_;         // Guarded by mutex_.
  bool answering_ = false;                  // Guarded by mutex_.
  ZedaZOConnectionHandle* connection_;
  vorn::fs::VorClient* cluster_;
};

inline ZedaZOClientHandle* Client(hb_client_t client) {
  return static_cast<ZedaZOClientHandle*>(client);
}

}  // namespace vorn::db
