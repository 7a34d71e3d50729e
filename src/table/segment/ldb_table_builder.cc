/*
 * Cuts ascending entries into data blocks and indexes them. Add closes a data block once it is
 * large enough; its index entry waits in pendingHandle_ until the next key, or Finish, lets a
 * short separator be made from lastKey_. Data and index go to separate writers, so both can grow
 * at the same time.
 */
#include "table/segment/ldb_table_builder.h"

#include "table/segment/key_order.h"

namespace vorn::fs {

LDBTableBuilder::LDBTableBuilder(uint32_t blockSize) : blockSize_(blockSize) {
  dataBlock_.InitBlockBuilder(&dataWriter_);
  indexBlock_.InitBlockBuilder(&indexWriter_);
}

// The index keys separate blocks, so each is added only once the next block's first key is known.
void LDBTableBuilder::AddIndexEntry() {
  handleBytes_.clear();
  pendingHandle_.EncodeTo(&handleBytes_);
  indexBlock_.Add(lastKey_, handleBytes_).IgnoreError();  // separators ascend with the blocks
  pendingIndexEntry_ = false;
}

Status LDBTableBuilder::Add(std::string_view key, std::string_view value) {
  if (finished_ || (numEntries_ > 0 && Compare(key, lastKey_) <= 0)) return Status(EINVAL);
  if (pendingIndexEntry_) {
    // Shortens lastKey_ itself, which is still the closed block's last key; the assignment below
    // then replaces it.
    FindShortestSeparator(&lastKey_, key);
    AddIndexEntry();
  }
  lastKey_.assign(key);
  ++numEntries_;
  VORN_TRY(dataBlock_.Add(key, value));
  if (dataBlock_.CurrentSizeEstimate() >= blockSize_ &&
      dataBlock_.NumEntries() >= kMinEntriesPerBlock) {
    CloseDataBlock();
  }
  return Status::Ok();
}

void LDBTableBuilder::CloseDataBlock() {
  // Also keeps a handle still pending from being overwritten by an empty block's.
  if (dataBlock_.IsEmpty()) return;
  dataBlock_.Finish(&pendingHandle_);
  dataBlock_.InitBlockBuilder(&dataWriter_);
  pendingIndexEntry_ = true;
}

void LDBTableBuilder::MoveToNextBlock() { CloseDataBlock(); }

uint32_t LDBTableBuilder::Finish() {
  if (!finished_) {
    CloseDataBlock();
    if (pendingIndexEntry_) {
      FindShortSuccessor(&lastKey_);
      AddIndexEntry();
    }
    // Nothing is in the data block by now, so this writes only its one restart offset and the
    // count, 8 bytes.
    dataBlock_.Finish(nullptr);
    indexBlock_.Finish(nullptr);
    finished_ = true;
  }
  return static_cast<uint32_t>(indexWriter_.CurrentOffset() + dataWriter_.CurrentOffset());
}

}  // namespace vorn::fs
