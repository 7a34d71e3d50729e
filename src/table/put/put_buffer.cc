/*
 * Keeps the account of a put buffer's rows: whether one more fits, what the rows ask of the flush,
 * and their order. A row comes in through AddRow, or sits in a lane until SealLanes moves it over;
 * both ways lead through NoteRow, which only turns flags on. Sealing merges the two sources into
 * one order, so it has to come before the rows are read as a whole.
 */
#include "table/put/put_buffer.h"

#include <algorithm>
#include <atomic>

#include "base/page_set.h"
#include "client/process_settings.h"
#include "proto/msicommon.pb.h"
#include "proto/security.pb.h"
#include "table/put/put_buffer_controller.h"
#include "table/put/put_buffers.h"
#include "table/put/row_objects.h"

namespace vorn::fs {
namespace {

// Page arrays stay below this many entries.
constexpr uint64_t kMaxPages = 0xfffff;

}  // namespace

// Counts across the whole process from 1, since fetch_add returns the old value. Relaxed order is
// enough for distinct numbers; it orders no other memory.
uint64_t ApiCommonPut::NextSendOrder() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint64_t TargetPutBufferSize() {
  const int64_t set = Settings().tables.target_put_buffer_size;
  return set > 0 ? static_cast<uint64_t>(set) : kTargetPutBufferSize;
}

// tablet_ refers into the entry that shared_tablet_ keeps alive. It is bound through that member,
// declared before it, because the parameter has been moved from by then.
PutBuffer::PutBuffer(PutBuffers& owner, InodePin table, Identity identity,
                     std::shared_ptr<const CredentialsMsg> creds,
                     std::shared_ptr<const TabletEntry> tablet, SharedKeyRange range, bool stream,
                     int64_t ctime_sec)
    : owner_(owner),
      table_(std::move(table)),
      identity_(std::move(identity)),
      creds_(std::move(creds)),
      shared_tablet_(std::move(tablet)),
      tablet_(*shared_tablet_),
      range_(std::move(range)),
      stream_(stream),
      ctime_(ctime_sec) {}

// Rows still held are those of a buffer that never flushed; they are the buffer's to destroy.
PutBuffer::~PutBuffer() {
  (void)SealLanes();
  for (ApiCommonPut* row : rows_) delete row;
}

uint32_t PutBuffer::uid() const { return creds_->uid(); }

// Lane room counts as taken even while unfilled. With a target of 131072 and 100000 bytes taken, a
// row of 40000 needs a fresh buffer, but one of 200000 still goes in, unless a row above the
// target is already here or the page limit is reached.
bool PutBuffer::shouldFlush(uint64_t needed) const {
  const uint64_t target = TargetPutBufferSize();
  const uint64_t taken = bytes_used_ + lane_room_;
  if (PagesFor(taken + needed) > kMaxPages) return true;
  if (needed <= target) return taken + needed > target;
  return has_large_row_;
}

void PutBuffer::AddRow(ApiCommonPut* put, uint64_t rowSize, uint64_t seq) {
  if (put == nullptr || rowSize == 0) return;
  rows_.push_back(put);
  seqs_.push_back(seq);
  bytes_used_ += rowSize;
  NoteRow(put, rowSize);
}

void PutBuffer::NoteRow(ApiCommonPut* put, uint64_t rowSize) {
  max_row_size_ = std::max(max_row_size_, rowSize);
  if (rowSize > TargetPutBufferSize()) has_large_row_ = true;
  const uint8_t kind = put->getType();
  async_rows_ |= put_kind::IsAsync(kind);
  buffered_rows_ |= put_kind::IsBuffered(kind);
  plain_rows_ |= put_kind::IsPlain(kind);
  if (const PreEncodedRow* row = put->getARow(); row != nullptr) {
    stream_rows_ = true;
    if (!HoldsStream(row->stream_id)) stream_ids_.push_back(row->stream_id);
  }
  // One such row binds the whole buffer to its turn at the feed's controller.
  if (!put->mayReorder_) ordered_flush_ = true;
}

uint64_t PutBuffer::SealLanes() {
  std::vector<LaneRow> taken;
  for (const std::shared_ptr<PutLane>& lane : lanes_) {
    MutexLock lock(lane->mutex);
    lane->sealed = true;
    lane->room = 0;
    taken.insert(taken.end(), lane->rows.begin(), lane->rows.end());
    lane->rows.clear();
  }
  lanes_.clear();
  lane_room_ = 0;
  if (taken.empty()) return 0;
  uint64_t bytes = 0;
  for (const LaneRow& row : taken) {
    NoteRow(row.put, row.size);
    bytes += row.size;
  }
  // The rows already in rows_ join the sort with size 0, as AddRow has counted their bytes.
  // Numbers 1 and 4 there and 2 and 3 from lanes come out as 1, 2, 3, 4.
  bytes_used_ += bytes;
  // Lanes fill side by side: the order of the table's puts is that of their numbers.
  for (size_t i = 0; i < rows_.size(); ++i) taken.push_back({seqs_[i], rows_[i], 0});
  std::ranges::sort(taken, {}, &LaneRow::seq);
  rows_.clear();
  for (const LaneRow& row : taken) rows_.push_back(row.put);
  // A further call without new lanes returns early, before it would index the emptied numbers.
  seqs_.clear();
  return bytes;
}

bool PutBuffer::HoldsStream(uint64_t stream_id) const {
  return std::find(stream_ids_.begin(), stream_ids_.end(), stream_id) != stream_ids_.end();
}

}  // namespace vorn::fs
