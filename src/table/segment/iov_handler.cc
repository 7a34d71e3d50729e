/*
 * Copies and maps byte ranges over a list of iovecs by moving one cursor, kept as a total offset,
 * an iovec index and a place inside that iovec. Each operation checks its range, brings the cursor
 * to the offset, then goes forward piece by piece, so that a call which starts where the last one
 * ended needs no search. AllocInit and SetUp both drop the former list and put the cursor at 0.
 */
#include "table/segment/iov_handler.h"

#include <algorithm>
#include <cstring>

#include "base/iovec.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

// A range outside the list is the caller's mistake; it is refused and named in the log.
Status Refuse(const char* condition) {
  VORN_ERROR(BulkLoadClient, "IOVHandler: %s does not hold", condition);
  return Status(EINVAL);
}

// n is compared with what is left after offset, because offset + n could wrap around for huge
// values.
bool RangeFits(size_t offset, size_t n, size_t total) {
  return offset <= total && n <= total - offset;
}

}  // namespace

void IOVHandler::AllocInit(size_t n) {
  ReleaseMem();
  for (size_t left = n; left > 0;) {
    const size_t piece = std::min(left, kChunkSize);
    // Every chunk is allocated whole and only iov_len is short: n = 10000 gives lengths 8192 and
    // 1808.
    owned_.push_back({new uint8_t[kChunkSize], piece});
    left -= piece;
  }
  ownsMemory_ = true;
  // iovs_ views the vector's storage, so it is taken after the last push_back, which may move that
  // storage.
  iovs_ = owned_;
  totalLength_ = n;
  cursorOffset_ = cursorIndex_ = cursorInner_ = 0;
}

void IOVHandler::SetUp(std::span<const iovec> iovs) {
  ReleaseMem();
  iovs_ = iovs;
  totalLength_ = IovLength(iovs);
  cursorOffset_ = cursorIndex_ = cursorInner_ = 0;
}

void IOVHandler::ReleaseMem() {
  if (ownsMemory_) {
    for (const iovec& chunk : owned_) delete[] static_cast<uint8_t*>(chunk.iov_base);
  }
  owned_.clear();
  ownsMemory_ = false;
  iovs_ = {};
  totalLength_ = 0;
}

// A cursor at the end of an iovec stands at the start of the next one.
void IOVHandler::StepPastEnd() {
  // A loop, since iovecs of length 0 have to be skipped too.
  while (cursorIndex_ < iovs_.size() && cursorInner_ == iovs_[cursorIndex_].iov_len) {
    ++cursorIndex_;
    cursorInner_ = 0;
  }
}

void IOVHandler::Position(size_t offset) {
  if (offset == cursorOffset_) return;
  // Any other offset, even one further on, is reached by walking again from the start of the list.
  cursorOffset_ = cursorIndex_ = cursorInner_ = 0;
  Walk(offset, [](const uint8_t*, size_t) {});
  if (cursorOffset_ != offset) Refuse("curIdx_ < niov_").IgnoreError();
}

template <typename Piece>
void IOVHandler::Walk(size_t n, Piece piece) {
  StepPastEnd();
  while (n > 0 && cursorIndex_ < iovs_.size()) {
    const iovec& iov = iovs_[cursorIndex_];
    const size_t size = std::min(n, iov.iov_len - cursorInner_);
    piece(BytesOf(iov) + cursorInner_, size);
    cursorInner_ += size;
    cursorOffset_ += size;
    n -= size;
    StepPastEnd();
  }
}

Status IOVHandler::SeekToOffset(size_t offset) {
  if (offset >= totalLength_) return Refuse("offset < totalLen_");
  Position(offset);
  return Status::Ok();
}

Status IOVHandler::CopyIn(const void* src, size_t n, size_t offset) {
  if (!RangeFits(offset, n, totalLength_)) return Refuse("offset + byteCount <= totalLen_");
  Position(offset);
  const auto* from = static_cast<const uint8_t*>(src);
  Walk(n, [&](const uint8_t* at, size_t size) {
    std::memcpy(const_cast<uint8_t*>(at), from, size);
    from += size;
  });
  return Status::Ok();
}

Status IOVHandler::CopyOut(void* dst, size_t n, size_t offset) {
  if (!RangeFits(offset, n, totalLength_)) return Refuse("offset + byteCount <= totalLen_");
  Position(offset);
  auto* to = static_cast<uint8_t*>(dst);
  Walk(n, [&](const uint8_t* at, size_t size) {
    std::memcpy(to, at, size);
    to += size;
  });
  return Status::Ok();
}

size_t IOVHandler::CopyOutIovec(std::span<const iovec> targets, size_t offset, size_t n) {
  if (offset > totalLength_) return 0;
  n = std::min(n, totalLength_ - offset);
  size_t copied = 0;
  for (const iovec& target : targets) {
    if (copied == n) break;
    const size_t piece = std::min(target.iov_len, n - copied);
    if (!CopyOut(target.iov_base, piece, offset + copied).ok()) break;
    copied += piece;
  }
  return copied;
}

Status IOVHandler::Map(size_t offset, size_t n, std::span<iovec> out, int* outCount) {
  *outCount = 0;
  if (!RangeFits(offset, n, totalLength_)) return Refuse("offset + byteCount <= totalLen_");
  Position(offset);
  StepPastEnd();
  while (n > 0 && cursorIndex_ < iovs_.size()) {
    if (static_cast<size_t>(*outCount) == out.size()) return Status(E2BIG);
    const iovec& iov = iovs_[cursorIndex_];
    const size_t size = std::min(n, iov.iov_len - cursorInner_);
    // With iovecs of 100 bytes, offset 150 and n = 100 give 50 bytes from place 50 of the second
    // and 50 from the start of the third.
    out[(*outCount)++] = {BytesOf(iov) + cursorInner_, size};
    cursorInner_ += size;
    cursorOffset_ += size;
    n -= size;
    StepPastEnd();
  }
  return Status::Ok();
}

}  // namespace vorn::fs
