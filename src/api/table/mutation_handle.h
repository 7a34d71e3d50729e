#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "api/table/handles.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "dispatch/recycled_blocks.h"
#include "table/rows/c_increment.h"
#include "table/rows/c_put.h"

namespace vorn::db {

class ZedaZOResultHandle;

// The kinds of a mutation. There is no kind 6.
enum MDB_MUTATION_TYPE : uint32_t {
  kPutMutation = 1,
  kAppendMutation = 2,
  kIncrementMutation = 3,
  kDeleteMutation = 4,
  kIndexPutMutation = 5,
  kIndexDeleteMutation = 7,
};

// A put, delete, append or increment of one row, sent on a client handle. It completes when both
// sides are known: every expected send of the row recorded (by the worker that handed it over),
// and its result (from the same worker, or from the put buffers' acknowledgement, delivered on the
// high-priority pool). A stale table handle gets one retry in the handle's life.
//
// A row that is flushed as it is handed over, when nothing else waits in the normal pool, is
// flushed on the worker's own thread if another worker is idle, else awaited for a short while;
// either way the worker that handed it over then runs its completion itself: the put buffers'
// word reaches a worker that is watching for it rather than a sleeping thread of the high-priority
// pool, and that worker then watches the queue for the caller's next send.
//
// The mutation mutex guards the completion state; it is released before every call outward.
//
// Most mutations are destroyed by a call-back on a thread that did not make them: their blocks
// come back to the threads that make mutations without the allocator.
class ZedaZOMutationHandle final : public ZedaZOOpHandle,
                                   public hb_mutation_type,
                                   public vorn::fs::RecycledMemory<ZedaZOMutationHandle> {
 public:
  using Callback = void (*)(int32_t status, hb_client_t client, hb_mutation_t mutation,
                            hb_result_t result, void* extra);

  enum MUTATION_STATE { kSendRecorded = 1, kResultKnown = 2 };

  // Null for a kind outside the table, after its ERROR line.
  static ZedaZOMutationHandle* Make(const uint8_t* key, uint64_t keyLen, uint32_t kind);
  ~ZedaZOMutationHandle() override;

  void doWork() override;
  // A fresh bufferable put or delete joins another of the same table and connection: their rows
  // go to the table's put buffers under one hold of its lock, in the order queued. A mutation whose
  // put buffers' word waits to be delivered joins another of the same client handle: their tables
  // are let go under one hold of the connection's lock, each call-back runs in the order queued,
  // and the client handle counts them finished together, after the last call-back.
  bool joins(const vorn::fs::ClientAsyncHandle& first) const override;
  void doWorkTogether(std::span<vorn::fs::ClientAsyncHandle* const> run) override;
  // Before the handle is queued, with its table held: the key of its row's hand-over order,
  // worked out here so that a worker's take, under the pool's lock, reads it from the handle
  // rather than hashing the row's key from the caller's buffer and the table's id from its inode.
  void noteHandOverKey();
  // Draws the ticket that orders its row's hand-over among rows of the same key.
  void taken() override;
  void resetForSend() override;
  void prepareRetry() override;
  void setMutationState(MUTATION_STATE event, int error);

  bool isPutKind() const { return kind != kIncrementMutation; }
  vorn::fs::VornCPut* put() const;
  vorn::fs::VornCIncrement* increment() const;
  vorn::fs::VornCRowConstraint& rows() const;

  const MDB_MUTATION_TYPE kind;

 private:
  // The row, in the handle's own block: the thread whose call-back destroys the mutation, most
  // often not the one that made it, gives back one block the fewer, and one that takes the
  // allocator's lock of the maker's arena.
  std::variant<vorn::fs::VornCPut, vorn::fs::VornCIncrement> rowStorage_;

 public:
  vorn::fs::VornCMutation* const row;  // Into rowStorage_.
  Callback callback = nullptr;
  void* userData = nullptr;
  bool bufferable = true;

 private:
  ZedaZOMutationHandle(MDB_MUTATION_TYPE mutationKind, std::string_view rowKey);
  // The put buffers' word on a row they took: to the worker that awaits it, else delivered.
  static void PutOrDeleteCallBack(int status, void* handle);
  // The ticket of the row's latest take (hand_over_order.h); none for a mutation that does not
  // go to the put buffers.
  struct Ticket {
    uint64_t key = 0;
    uint64_t number = 0;
  };
  static void GiveBack(const Ticket& ticket);
  // Acts on the put buffers' word: the one stale retry, else the result, known on this thread
  // (`here`) or from the high-priority pool.
  void Deliver(int status, bool here);
  // For a row handed over with awaited_ set: waits a while for the put buffers' word and delivers
  // it here; later, their call-back delivers it.
  void AwaitFlush();
  // What a completion needs, taken out of the handle before any call-back may send it again or
  // destroy it.
  struct Completion {
    ZedaZOMutationHandle* handle;
    ZedaZOClientHandle* client;
    uint64_t sequence;
    Callback done;
    void* extra;
    int status;
    ZedaZOResultHandle* result;
    ZedaZOTableInode* table;
  };
  // setMutationState but for the completion: true when the event completes the handle, which the
  // caller then completes.
  bool Record(MUTATION_STATE event, int error);
  Completion TakeCompletion();
  // Runs the call-back of a completion whose table was let go.
  static void CallBack(const Completion& completion);
  void Complete();
  // Whether the put buffers' word waits to be delivered on this handle.
  bool Arrived() const;
  // The run of doWorkTogether whose handles all have their word waiting.
  static void DeliverArrived(std::span<vorn::fs::ClientAsyncHandle* const> run);
  int Run(bool* handedOver);
  // Run's put or delete: the row made ready for the put buffers.
  vorn::fs::VornCPut& PrepareBuffered();
  // Whether the row only goes into the put buffers, its handle fresh: what may join a run.
  bool BuffersOnly() const;
  // doWork after the row was handed over, or not, with `status`.
  void Finish(int status, bool handedOver);

  static constexpr uint32_t kAllSent = 1;
  static constexpr uint32_t kResultSet = 2;

  mutable vorn::fs::Mutex mutex_;
  uint32_t flags_ = 0;  // Guarded by mutex_, as are the eight below.
  int error_ = 0;
  uint8_t expectedSends_ = 0;
  uint8_t recordedSends_ = 0;
  bool resultArrived_ = false;
  bool pickupTold_ = false;  // The client handle knows that this send was picked up.
  bool awaited_ = false;     // The worker that handed the row over waits for the buffers' word,
  std::optional<int> flushStatus_;     // which is this,
  vorn::fs::Condition flushAnswered_;  // told by this.
  // Written as a worker takes the handle, read by that worker before the handle can be taken
  // again.
  Ticket ticket_;
  // Written before the handle is queued, read as a worker takes it.
  bool ordered_ = false;  // Its row goes to the put buffers in the order of its key.
  uint64_t handOverKey_ = 0;
};

inline ZedaZOMutationHandle* Mutation(hb_mutation_t mutation) {
  return static_cast<ZedaZOMutationHandle*>(mutation);
}

}  // namespace vorn::db
