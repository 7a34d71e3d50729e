/*
 * Encodes sorted entries straight into the caller's writer, so a block in progress is the writer's
 * bytes since blockStart_ plus the restart offsets and last key held here. InitBlockBuilder resets
 * that state, Add appends entries, and Finish appends the restart array, after which another
 * InitBlockBuilder can start the next block behind it.
 */
#include "table/segment/ldb_block_builder.h"

#include <algorithm>

#include "table/segment/coding.h"
#include "table/segment/fixed_iov_writer.h"
#include "table/segment/key_order.h"

namespace vorn::fs {

void LDBBlockBuilder::InitBlockBuilder(FixedIOVWriter* writer) {
  writer_ = writer;
  blockStart_ = writer->CurrentOffset();
  // The first entry is a restart point without a test in Add: lastKey_ is empty, so it shares
  // nothing.
  restarts_.assign(1, 0);
  lastKey_.clear();
  counter_ = 0;
  numEntries_ = 0;
  finished_ = false;
}

Status LDBBlockBuilder::Add(std::string_view key, std::string_view value) {
  if (finished_ || (numEntries_ > 0 && Compare(key, lastKey_) <= 0)) return Status(EINVAL);
  size_t shared = 0;
  if (counter_ < kRestartInterval) {
    const size_t common = std::min(key.size(), lastKey_.size());
    while (shared < common && key[shared] == lastKey_[shared]) ++shared;
  } else {
    // Reached at entries 6, 11 and so on; shared stays 0, so the key is written whole. Offsets
    // count from the block's start, not the writer's.
    restarts_.push_back(static_cast<uint32_t>(writer_->CurrentOffset() - blockStart_));
    counter_ = 0;
  }
  char header[3 * kMaxVarint32Bytes];
  // After "apple", "apply" with a 3-byte value has the header 4, 1, 3 and the key tail "y".
  char* end = EncodeVarint32(header, static_cast<uint32_t>(shared));
  end = EncodeVarint32(end, static_cast<uint32_t>(key.size() - shared));
  end = EncodeVarint32(end, static_cast<uint32_t>(value.size()));
  writer_->CopyIn(header, end - header);
  writer_->CopyIn(key.data() + shared, key.size() - shared);
  writer_->CopyIn(value.data(), value.size());
  lastKey_.assign(key);
  ++counter_;
  ++numEntries_;
  return Status::Ok();
}

void LDBBlockBuilder::Finish(BlockHandle* handle) {
  for (const uint32_t restart : restarts_) PutFixed32(writer_, restart);
  PutFixed32(writer_, static_cast<uint32_t>(restarts_.size()));
  if (handle != nullptr) {
    handle->offset = static_cast<uint32_t>(blockStart_);
    handle->size = static_cast<uint32_t>(writer_->CurrentOffset() - blockStart_);
  }
  finished_ = true;
}

uint64_t LDBBlockBuilder::CurrentSizeEstimate() const {
  return writer_->CurrentOffset() - blockStart_ + 4 * restarts_.size() + 4;
}

bool LDBBlockBuilder::IsEmpty() const { return writer_->CurrentOffset() == blockStart_; }

}  // namespace vorn::fs
