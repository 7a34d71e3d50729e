#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_attachment.h"
#include "table/put/in_flight_keys.h"

namespace vorn::fs {

class ApiCommonPut;
class CredentialsMsg;
class Inode;
class PutBuffer;
struct KeyRange;
class Table;

// A caller that waits for the flushes of buffers it collected. Changed and waited on under the
// table's put-buffer lock.
struct PutBufferWaiter {
  int count = 0;  // Flushes still to be cleaned.
  Condition done;
};

using CollectedBuffers = std::vector<std::shared_ptr<PutBuffer>>;

// How a row enters the buffers.
struct PutOptions {
  // Holds the lock of lock() already, as a batch of rows does; held again on return.
  bool lock_held = false;
  // Waits when queueing found the write queue full.
  bool wait_for_queue = true;
  // Collects the row's buffer for a later FlushSpecificPutBuffers, registering `waiter` on it.
  PutBufferWaiter* waiter = nullptr;
  CollectedBuffers* collected = nullptr;
};

// The put buffers of one open table: per key range and user, one buffer that collects rows until
// it is full, old, or flushed, when it is queued on the write queue and sent. Puts never send
// anything themselves. A flush that nobody waits for and that fails is recorded on the table and
// reported once: by the table's next put as EIO, or by FlushPutBuffers.
//
// Thread-safe. A thread that puts plain rows into a range again fills a lane of its own in the
// range's buffer (put_lane.h), without the table's lock. Lock order: lock(), a buffer's, a lane's,
// the client's age list; none is held across a wait. A row's completion runs on a flusher's own
// stack after its flush and must not wait for a flush of its own table.
class PutBuffers : public InodeAttachment {
 public:
  explicit PutBuffers(Inode& inode);
  ~PutBuffers() override;

  // One mutation of a row, whose object states `rowSize` bytes; the buffer owns it on success.
  // E2BIG for a row of 2^31 - 1 bytes or more; EIO, once, after a failed background flush.
  Status PutRow(ApiCommonPut* put, uint64_t rowSize, const PutOptions& options = {});

  // One put of a list, as the row calls hand them over: a put of a kind that needs cells and has
  // none is passed over (Ok, `*taken` false); any other is given its global reference and put,
  // and on a refusal the reference is given back. `index` is its place in the list, for the trace.
  Status PutListed(ApiCommonPut* put, size_t index, const PutOptions& options, bool* taken);

  // Mutations of one row that must share a buffer; the lists are emptied into it. Every failure
  // to get a buffer is ENOMEM.
  Status PutRowMut(std::string_view key, std::deque<ApiCommonPut*> puts, std::deque<uint64_t> sizes,
                   uint64_t totalBytes, PutBufferWaiter* waiter, CollectedBuffers* collected);

  // Flushes every buffer of the table and waits until none is in flight; returns the recorded
  // failure and clears it.
  Status FlushPutBuffers();

  // Flushes every buffer and waits like FlushPutBuffers, but leaves a recorded failure in place
  // for the table's next put or flush, and returns it. For a scan before its first fetch and for
  // the doors' flushing releases.
  Status FlushAndWait();

  // Flushes and waits for the buffers that hold rows of one stream; their first failure.
  Status FlushPutBuffers(uint64_t streamId);

  // Flushes buffers that a caller collected while putting, and with `wait` waits for them; the
  // first failure. Empties `collected`. With `wait`, the last of them is flushed on the calling
  // thread, which would only wait for it: its request and reply are no hand-over to the tablet's
  // queue thread and back.
  Status FlushSpecificPutBuffers(CollectedBuffers& collected, PutBufferWaiter* waiter, bool wait);

  // Flushes the buffers of the range that holds `key` and waits for every flush of that range.
  // Always succeeds; a failure reaches the rows or the table's record.
  Status FlushRange(std::string_view key);

  // Waits until the waiter's buffers are clean.
  void WaitBehind(PutBufferWaiter* waiter);

  // The table's flush for a flushing close: FlushPutBuffers.
  Status FlushBuffers(uint64_t upto, bool wait) override;

  // The lock that a batch of rows holds across PutRow with lock_held.
  Mutex& lock() { return mutex_; }

 private:
  friend class PutBuffer;
  friend class PutBufferClient;
  struct State;
  struct Held;

  // With `lane`, also reserves room for the calling thread's next rows of the range.
  Result<Held> GetPutBuffer(std::string_view key, uint64_t rowSize, const PutOptions& options,
                            bool lane = false);
  // Puts the row into the calling thread's lane of its range when that has room for it.
  bool PutInLane(ApiCommonPut* put, std::string_view key, uint64_t rowSize);
  // Gives the buffer back the room that the calling thread's lane of it left unfilled. Holds the
  // buffer's lock.
  void GiveBackLane(PutBuffer& buffer, std::string_view key, uint32_t uid);
  // Reserves room for the calling thread's next rows of the buffer's range, beyond the `rowSize`
  // it is about to take. Holds the buffer's lock.
  void ReserveLane(PutBuffer& buffer, std::string_view key, uint64_t rowSize, uint32_t uid);
  std::shared_ptr<PutBuffer> SearchPutBuffer(MutexLock& lock, std::string_view key,
                                             uint64_t rowSize, uint32_t uid, bool* must_wait,
                                             MutexLock* held);
  std::shared_ptr<PutBuffer> FindPutBuffer(MutexLock& lock, std::string_view key, uint64_t rowSize,
                                           uint32_t uid, bool* must_wait, MutexLock* held);
  Result<std::shared_ptr<PutBuffer>> CreatePutBuffer(std::string_view key);
  // The credentials that a new buffer keeps: those of the buffer made before it when they are the
  // same, so that the buffers of one user share one copy.
  std::shared_ptr<const CredentialsMsg> ShareCredentials(std::unique_ptr<CredentialsMsg> made);
  void CheckMemoryLimits(MutexLock& lock, bool* must_wait);
  void WaitForFlushedBytes(MutexLock& lock, std::string_view key);
  void EnterNewBuffer(MutexLock& lock, const std::shared_ptr<PutBuffer>& buffer);

  // Marks a buffer for flush and queues it. Holds lock() and the buffer's lock, and holds them
  // again on return. 0 (also for a buffer not set up), EBUSY (another thread marks it), EPERM (its
  // controller refused), ENOMSG (queued after waiting for the controller, with the locks released
  // meanwhile). With `here`, the buffer is not queued but left there for the caller to flush on
  // its own thread once it has let go of the locks.
  int FlushPutBuffer(MutexLock& lock, MutexLock& buffer_lock, PutBuffer& buffer, bool* must_wait,
                     bool background, bool wait_for_permission,
                     std::shared_ptr<PutBuffer>* here = nullptr);
  // The buffers on their way whose ranges meet the buffer's, oldest first: it may hold rows of
  // their keys, which must land before its own.
  std::vector<std::shared_ptr<PutBuffer>> EarlierBuffersOfItsRange(const PutBuffer& buffer) const;
  // The buffers on the flushing list that wait for `buffer`, directly or through others, with
  // `buffer` itself; asked only while one of them waits for its turn.
  std::vector<const PutBuffer*> WaitingFor(const PutBuffer& buffer) const;
  // Whether two marked buffers hold a row of one key, their rows still in the order put.
  static bool SharesAKeyBeforeSorting(const PutBuffer& one, const PutBuffer& other);
  // Marks every buffer of a range; the first status that is not 0.
  int FlushRangePutBuffers(MutexLock& lock, KeyRange& range);
  int FlushAllRanges(MutexLock& lock);
  void FlushRangeBuffers(MutexLock& lock, std::string_view start, std::string_view end);
  void WaitForAllFlushes(MutexLock& lock);
  void FlushAged(PutBuffer& buffer);

  void InsertPbufInSizeBucket(PutBuffer& buffer, uint64_t extra);
  void RemovePbufFromSizeBucket(PutBuffer& buffer);
  std::shared_ptr<PutBuffer> GetLargestPutBuffer(MutexLock* held);
  static void Collect(PutBuffer& buffer, const std::shared_ptr<PutBuffer>& held,
                      PutBufferWaiter* waiter, CollectedBuffers* collected);

  // The end of a flush: off the flushing list, its waiters told.
  void MarkPutBufferClean(PutBuffer& buffer);
  void ReleaseController(PutBuffer& buffer);

  Inode& inode_;
  Table& table_;
  Mutex mutex_;
  std::unique_ptr<State> state_;        // Guarded by mutex_.
  std::atomic<uint64_t> next_seq_ = 0;  // Orders the rows put, across lanes.
  InFlightKeys keys_in_flight_;         // Of the buffers that showed their keys and not landed.
  Mutex creds_mutex_;                   // Taken alone, for ShareCredentials.
  std::shared_ptr<const CredentialsMsg> last_creds_;  // Guarded by creds_mutex_, with
  std::string last_creds_bytes_;                      // its bytes.
};

}  // namespace vorn::fs
