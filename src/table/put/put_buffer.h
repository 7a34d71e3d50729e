#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"
#include "file/inode/inode_ref.h"
#include "file/io/write/write_queue.h"
#include "security/identity.h"
#include "table/core/put_wire.h"
#include "table/core/tablet_entry.h"
#include "table/put/in_flight_keys.h"
#include "table/put/put_lane.h"
#include "table/put/row_pages.h"

namespace vorn::fs {

class ApiCommonPut;
class CredentialsMsg;
class MSIPutResponse;
class QuorelPutBufferController;
class PutBuffers;
class PutRequest;
struct PutBufferWaiter;

// The largest buffer a row of normal size fills, unless dbPutBufSize says otherwise.
inline constexpr uint64_t kTargetPutBufferSize = 131072;
uint64_t TargetPutBufferSize();

// The rows that one user put into one key range of a table, until they are sent together. Made
// by the table's PutBuffers, which keeps it in its range, its size bucket and the client's age
// list while it collects rows; once marked for flush it is queued on the write queue and belongs
// to its flush, which sends it and then has PutBuffers clean it.
//
// mutex_ guards what the rows need; the list positions belong to PutBuffers' lock. The buffer
// holds its table, and so its client, alive.
//
// Rows of one key reach the servers in the order they were put also across buffers: a buffer
// marked while an earlier one that holds a row of the same key is on its way is sent only once
// that one has landed. Buffers that share no key go side by side. A topic feed's buffer is on its
// way from its marking, also while it waits for its turn; the buffers registered ahead of it, which
// it waits for, go first and never wait for it or for what waits for it.
class PutBuffer : public WriteBuffer, public std::enable_shared_from_this<PutBuffer> {
 public:
  // `range` is the tablet's, or a topic feed's within it; `creds` may be shared with other
  // buffers of the same user.
  PutBuffer(PutBuffers& owner, InodePin table, Identity identity,
            std::shared_ptr<const CredentialsMsg> creds, std::shared_ptr<const TabletEntry> tablet,
            SharedKeyRange range, bool stream, int64_t ctime_sec);
  ~PutBuffer() override;

  // Whether a row of `needed` bytes must wait for a fresh buffer. Needs mutex_.
  bool shouldFlush(uint64_t needed) const;
  // Appends a row, `seq` its place in the table's puts; a null one or one of 0 bytes changes
  // nothing. Needs mutex_.
  void AddRow(ApiCommonPut* put, uint64_t rowSize, uint64_t seq);

  // Sends the rows as an operation on the dispatch queue of the tablet that the buffer was made
  // for, so that the flushes of a table's tablets run side by side, and completes when the rows
  // have their outcome and the buffer is clean.
  Status FlushWrite() override;
  void FlushWriteAsync(Completion done) override;
  bool StartsWithoutWaiting() const override;
  CpuQid FlushQueue() const;

  uint32_t uid() const;
  uint64_t bytesUsed() const { return bytes_used_; }
  int64_t ctime() const { return ctime_; }
  bool ordered_flush() const { return ordered_flush_; }
  bool HoldsStream(uint64_t stream_id) const;
  std::string_view start() const { return range_.start(); }
  std::string_view end() const { return range_.end(); }
  const SharedKeyRange& range() const { return range_; }

  Mutex& mutex() { return mutex_; }

 private:
  friend class PutBuffers;
  friend class PutBufferClient;

  // A request of the flush: rows [start_row, end_row) of the sorted rows, bytes [start_off,
  // end_off) of the pages.
  struct Op;

  // The flush's steps. Statuses are ints, since a reply that does not match its rows fails the
  // flush with -EINVAL.
  int FlushPut();
  Status PreparePutRequest(PutRequest& request, bool json);
  int SendOps(std::list<Op>& ops);
  int Classify(Op& op, std::list<Op>& ops, Duration& backoff, bool* again);
  int FatalRow(const Op& op, int index, int row_status);
  void TakeVersionId(const Op& op, int index);
  int SplitOp(Op& op, std::list<Op>& ops, Duration& backoff);
  int Relocate(Op& op, bool* again);
  int LookUpAgain(const Op& op, size_t row, Duration& backoff, TabletEntry* out);
  int LookUp(size_t row, TabletEntry* out);
  // Where a sorted row's bytes start in the payload, as its records' lengths place it.
  uint64_t PayloadStart(size_t row) const;
  // The records of an op's rows.
  PutRecords RecordsOf(const Op& op) const;
  std::string_view RowKey(size_t row) const;
  // The order of rows of one key across buffers. The flush shows its sorted keys to later
  // buffers and counts their hashes among the table's keys in flight, waits for the earlier
  // buffers that hold one of them, and lands when its rows have their outcome; landing also
  // releases a buffer that never showed its keys. Only when one of its hashes is held twice are
  // the earlier buffers' keys looked at one by one.
  void ShowKeys();
  void WaitForEarlierRowsOfItsKeys();
  void AwaitKeysShown();
  // `hashes` are the later buffer's key hashes, ordered by hash.
  void HoldBack(const PutBuffer& later, std::span<const KeyHash> hashes);
  // Both sorted, `hashes` this one's key hashes ordered by hash; needs other's mutex_.
  bool SharesAKeyWith(std::span<const KeyHash> hashes, PutBuffer& other) const;
  // One entry for each distinct key of the sorted rows, in the rows' order; made when first asked
  // for. Needs mutex_. The index of keys in flight takes them in any order; only the rare look at
  // an earlier buffer's keys orders them by hash.
  const std::vector<KeyHash>& KeyHashes();
  void Land();
  // What a row tells of the buffer, but its bytes.
  void NoteRow(ApiCommonPut* put, uint64_t rowSize);
  // Ends every lane, taking their rows in put order and their bytes into bytesUsed(); the bytes
  // taken. Needs mutex_.
  uint64_t SealLanes();
  void RecordFailure(int status);
  void Complete(int status);
  void CallBack(int status, const std::vector<bool>& keep);

  PutBuffers& owner_;
  const InodePin table_;
  const Identity identity_;
  const std::shared_ptr<const CredentialsMsg> creds_;
  const std::shared_ptr<const TabletEntry> shared_tablet_;  // The cache's entry, shared,
  const TabletEntry& tablet_;                               // and what it holds.
  const SharedKeyRange range_;
  const bool stream_;
  const int64_t ctime_;

  Mutex mutex_;
  // Guarded by mutex_ until marked; then the flush's, and read by later buffers under mutex_ from
  // keys_shown_ until landed_.
  std::vector<ApiCommonPut*> rows_;
  std::vector<uint64_t> seqs_;                   // Of rows_, while lanes may add rows between them.
  std::vector<std::shared_ptr<PutLane>> lanes_;  // Guarded by mutex_.
  std::vector<uint64_t> stream_ids_;
  uint64_t bytes_used_ = 0;  // Of rows_; rows in lanes count once they are sealed.
  uint64_t lane_room_ = 0;   // Reserved by the lanes, filled or not: taken from the target.
  uint64_t max_row_size_ = 0;
  bool has_large_row_ = false;
  bool async_rows_ = false;
  bool buffered_rows_ = false;
  bool plain_rows_ = false;
  bool stream_rows_ = false;
  bool ordered_flush_ = false;
  bool flushed_ = false;  // Marked for flush; no row is added afterwards.
  bool valid_ = false;    // Set up and entered in its range.
  // A thread that marked it waits for its controller. Set and cleared under both PutBuffers' lock
  // and mutex_, so either is enough to read it.
  bool marking_ = false;  // Its end is signalled on progressed_.
  // The buffers on their way when this one was marked whose ranges meet its own, oldest first:
  // set by PutBuffers when it marks the buffer, let go of by its flush.
  std::vector<std::shared_ptr<PutBuffer>> earlier_;
  // The same, guarded by PutBuffers' lock until the buffer is clean, for finding who waits for
  // whom; compared, never followed.
  std::vector<const PutBuffer*> after_;
  // Its feed's controller, set when it enters its range and kept; compared, never followed.
  const QuorelPutBufferController* feed_ = nullptr;
  bool keys_shown_ = false;  // The rows are sorted, and later buffers may read their keys.
  bool landed_ = false;      // The flush has ended; rows_ are no longer read by other buffers.
  std::vector<KeyHash> key_hashes_;  // Made once under mutex_, once the keys are shown or before
  bool key_hashes_made_ = false;     // its own flush waits; left alone afterwards until landed_.
  bool keys_counted_ = false;        // key_hashes_ are among the table's keys in flight.
  // Signalled when either of the two is set, and when marking_ ends: each waiter, under mutex_,
  // waits for what it needs.
  Condition progressed_;
  int flush_err_ = 0;
  // Set by the flush's operation, read by its completion.
  bool flush_ran_ = false;
  int flush_status_ = 0;
  std::vector<PutBufferWaiter*> put_waiters_;  // Guarded by PutBuffers' lock.
  std::shared_ptr<QuorelPutBufferController> controller_;
  std::string controller_key_;

  struct RowEnd {
    size_t record = 0;     // In the records.
    uint64_t payload = 0;  // In the payload, by the records' lengths.
    bool index_row = false;
  };
  // What the flush builds and sends, made when it starts and let go of when the buffer is clean:
  // a buffer waiting for its flush holds none of it.
  struct Sending {
    RowPages pages;
    std::string records;           // The sorted rows' records in wire form, back to back,
    std::vector<RowEnd> row_ends;  // and where each ends.
    std::vector<std::unique_ptr<MSIPutResponse>> msi;  // Of the rows, when one asks for versions.
    bool refresh_schema = false;
  };
  std::unique_ptr<Sending> sending_;

  // Positions in PutBuffers' lists and the client's age list.
  int bucket_ = -1;
  std::list<PutBuffer*>::iterator bucket_pos_;
  std::list<std::shared_ptr<PutBuffer>>::iterator flushing_pos_;
  bool aged_ = false;
  std::list<std::weak_ptr<PutBuffer>>::iterator age_pos_;
};

}  // namespace vorn::fs
