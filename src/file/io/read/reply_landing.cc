/*
 * Takes one reply's payload from its arrival to the reader's vectors, with `payload_` naming the
 * place where the bytes lie after each step. SetupReadIovCB derives the layout and picks the
 * destination, and Collect does the same for data that a server has put into shared pages. Decrypt
 * then moves `payload_` on to clear bytes, and Deliver places the blocks unless `dataIsDirect_`
 * says that they are already there. The order matters, since each step relies on the layout and on
 * the payload left by the one before.
 */
#include "file/io/read/reply_landing.h"

#include <algorithm>

#include "base/shmem.h"
#include "base/trace.h"
#include "file/io/read/reply_blocks.h"
#include "proto/fileserver.pb.h"
#include "security/encryption.h"

namespace vorn::fs {
namespace {

// The server may write anywhere in a page that it is given, so only whole ones can be lent.
bool AreSharedPages(IovSpan iovs) {
  const uint8_t* base = shmem.region().base;
  return std::ranges::all_of(iovs, [base](const iovec& iov) {
    return iov.iov_len == kPageSize && shmem.Contains(iov.iov_base) &&
           (BytesOf(iov) - base) % kPageSize == 0;
  });
}

void TraceBlocks(const ReplyLayout& layout) {
  for (size_t index = 0; index < layout.blocks.size(); ++index) {
    const ReplyBlock& block = layout.blocks[index];
    VORN_DEBUG(Client, "%lld: rbi->len=%llu comp(%lld)", index, block.size,
               block.codec.has_value());
  }
}

}  // namespace

IovSpan ReplyLanding::TakeSharedPages(size_t spare, bool may_lend) {
  if (may_lend && range_.page_offset() == 0 && AreSharedPages(reader_)) {
    VORN_DEBUG(Client, "Using caller passed shared memory for read");
    return shared_ = reader_;
  }

  const size_t count = range_.pages() + spare;
  if (shmem.freePages() < count) return {};
  own_shared_ = PageSet::PreferShared(count);
  // The count of free pages is only a first check: the set may still come out private, and then
  // `shared_` stays empty.
  if (own_shared_.shared()) shared_ = own_shared_.iovs();
  return shared_;
}

IovSpan ReplyLanding::SetupReadIovCB(uint32_t length, bool by_rdma) {
  if (reply_.status() != 0 || !Understand()) return {};
  VORN_DEBUG(Client,
             "SetupRd(%llu, %llu) bInfo(%lld) hasRdmaPayload(%d) isCompressed(%d) hasDataKey(%d)\n",
             range_.offset, range_.length, layout_->blocks.size(), by_rdma, layout_->compressed(),
             reply_.has_datakey());
  if (TraceEnabled(Module::Client, TraceLevel::kDebug) && layout_->compressed()) {
    TraceBlocks(*layout_);
  }
  if (length == 0) return {};

  const size_t plain = layout_->payload_size;
  // The length must match the layout exactly, and a payload that came by RDMA must also lie within
  // the pages that were offered for it.
  malformed_ = length != (reply_.has_datakey() ? GetEncryptedSize(plain) : plain) ||
               (by_rdma && length > IovLength(shared_));
  if (malformed_) return {};

  received_ = length;
  if (by_rdma) {
    gathered_ = SliceIovs(shared_, 0, length);
    return payload_ = gathered_;
  }
  dataIsDirect_ = layout_->verbatim && !reply_.has_datakey();
  return payload_ = dataIsDirect_ ? reader_ : Stage(length);
}

bool ReplyLanding::Understand() {
  Result<ReplyLayout> layout = ReplyLayout::Of(reply_, range_);
  malformed_ = !layout.ok();
  if (malformed_) return false;

  layout_ = *std::move(layout);
  // With `as_sent`, compressed blocks count as the reader's own bytes and arrive unexpanded,
  // provided that nothing precedes them and they fit the range.
  layout_->verbatim |= as_sent_ && layout_->lead == 0 && layout_->compressed() &&
                       layout_->payload_size <= range_.length;
  return true;
}

IovSpan ReplyLanding::Stage(size_t length) {
  const std::span<iovec> pages = staged_.emplace_back(PageSet::Private(PagesFor(length))).iovs();
  // `length` must not be 0, or there would be no last page. With pages of 8192 bytes, 10000 bytes
  // take two, and the last is cut by 6384 to 1808.
  pages.back().iov_len -= pages.size() * kPageSize - length;
  return pages;
}

Status ReplyLanding::Collect() {
  if (malformed_ || (!layout_ && !Understand())) return Status(EIO);
  if (layout_->payload_size == 0) return Status::Ok();

  if (received_ == 0) {
    // Data of which no bytes were received has to be in shared pages, in clear, with a block list
    // to find it by.
    if (shared_.empty() || layout_->blocks.empty() || reply_.has_datakey()) return Status(EIO);
    GatherSharedPages();
  }

  if (!gathered_.empty() && shared_.data() == reader_.data()) {
    dataIsDirect_ = layout_->verbatim && !reply_.has_datakey();
    if (!dataIsDirect_) MoveOutOfReadersPages();
  }
  return Status::Ok();
}

// A server on this node sends no payload. It puts each block into a page of its own.
void ReplyLanding::GatherSharedPages() {
  for (const ReplyBlock& block : layout_->blocks) {
    gathered_.push_back({shared_[gathered_.size()].iov_base, block.size});
  }
  // The first block stands `lead` bytes into its page, so its piece is stretched to take in what
  // precedes it; `payload_size` counts these bytes too.
  gathered_.front().iov_len += layout_->lead;
  payload_ = gathered_;
}

// Blocks cannot be expanded or decrypted over themselves.
void ReplyLanding::MoveOutOfReadersPages() {
  const IovSpan copy = Stage(IovLength(payload_));
  size_t done = 0;
  for (const iovec& piece : payload_) {
    done += CopyToIovs(copy, done, piece.iov_base, piece.iov_len);
  }
  payload_ = copy;
}

Status ReplyLanding::Decrypt() {
  if (!reply_.has_datakey() || layout_->payload_size == 0) return Status::Ok();

  // Clear bytes go straight to the reader if nothing is left to expand or cut out.
  const IovSpan plain = layout_->verbatim ? reader_ : Stage(layout_->payload_size);
  VORN_TRY(fs::Decrypt(reply_.datakey().key(), payload_, plain));
  payload_ = plain;
  dataIsDirect_ = layout_->verbatim;
  return Status::Ok();
}

Status ReplyLanding::Deliver(std::vector<iovec>* unexpanded) {
  return dataIsDirect_ ? Status::Ok() : PlaceBlocks(*layout_, payload_, reader_, unexpanded);
}

}  // namespace vorn::fs
