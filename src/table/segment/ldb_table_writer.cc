/*
 * Steps through two states to describe a finished table's bytes as regions to write, without
 * copying them. Init points it at the builder, and each GetNextWriteRegion call performs the step
 * in nextState_, records it in state_ and picks the following one. The index step also moves
 * fileOffset_ on, which places the data region.
 */
#include "table/segment/ldb_table_writer.h"

#include "base/trace.h"
#include "table/segment/ldb_table_builder.h"

namespace vorn::fs {

void LDBTableWriter::Init(const LDBTableBuilder* table, Fid fid, uint64_t fileOffset,
                          BlockHandle* handle) {
  table_ = table;
  fid_ = fid;
  fileOffset_ = fileOffset;
  handle_ = handle;
  state_ = kStateDone;
  nextState_ = kStateGetIndexBlock;
}

Status LDBTableWriter::GetNextWriteRegion(SpillWriteRegion* region) {
  if (table_ == nullptr || nextState_ == kStateDone) return Status(EINVAL);
  // Set before the region is filled, because the choice of the writer and GetState below read it.
  state_ = nextState_;
  const FixedIOVWriter& writer =
      state_ == kStateGetIndexBlock ? table_->indexWriter() : table_->dataWriter();
  *region = {.offset = fileOffset_,
             .length = static_cast<uint32_t>(writer.CurrentOffset()),
             .iovecs = writer.iovs(),
             .flags = SpillWriteRegion::kUncompressed,
             .state = GetState()};
  if (state_ == kStateGetIndexBlock) {
    *handle_ = {static_cast<uint32_t>(fileOffset_), region->length};
    VORN_DEBUG(BulkLoadClient, "Write Idx Block handle on %u.%u.%u as %u-%u", fid_, handle_->offset,
               handle_->size);
    // The handle and region hold the old offset by now: an index of 300 bytes at 1000 puts the
    // data at 1300.
    fileOffset_ += region->length;
    nextState_ = kStateGetDataBlock;
  } else {
    VORN_DEBUG(BulkLoadClient, "Write Data Block handle on %u.%u.%u as %u-%u", fid_, fileOffset_,
               region->length);
    region->flags |= SpillWriteRegion::kLast;
    nextState_ = kStateDone;
  }
  return Status::Ok();
}

const char* LDBTableWriter::GetState() const {
  switch (state_) {
    case kStateGetIndexBlock:
      return "StateGetIndexBlock";
    case kStateGetDataBlock:
      return "StateGetDataBlock";
    default:
      return "Invalid";
  }
}

}  // namespace vorn::fs
