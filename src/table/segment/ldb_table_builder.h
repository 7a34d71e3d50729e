#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "table/segment/block_handle.h"
#include "table/segment/fixed_iov_writer.h"
#include "table/segment/ldb_block_builder.h"

namespace vorn::fs {

// Builds a segment's key index: data blocks of about blockSize bytes (at least 10 entries each)
// mapping row keys to key entries, an empty block that ends the data region, and an index block
// with one separator key and handle per data block. Both parts stay in chunked writers of 8 KiB,
// which a table writer hands out without copying.
class LDBTableBuilder {
 public:
  static constexpr int kMinEntriesPerBlock = 10;
  static constexpr size_t kChunkSize = 8192;

  explicit LDBTableBuilder(uint32_t blockSize);
  LDBTableBuilder(const LDBTableBuilder&) = delete;
  LDBTableBuilder& operator=(const LDBTableBuilder&) = delete;

  // Keys must ascend strictly: another is EINVAL and adds nothing. Nothing may follow Finish.
  Status Add(std::string_view key, std::string_view value);

  // Closes the current data block, if it holds anything, whatever its size.
  void MoveToNextBlock();

  // Once. Returns the size of the key index: index block and data region.
  uint32_t Finish();

  int NumEntries() const { return numEntries_; }
  const FixedIOVWriter& indexWriter() const { return indexWriter_; }
  const FixedIOVWriter& dataWriter() const { return dataWriter_; }

 private:
  void CloseDataBlock();
  void AddIndexEntry();

  uint32_t blockSize_;
  FixedIOVWriter indexWriter_{kChunkSize};
  FixedIOVWriter dataWriter_{kChunkSize};
  LDBBlockBuilder dataBlock_;
  LDBBlockBuilder indexBlock_;
  std::string lastKey_;
  std::string handleBytes_;
  BlockHandle pendingHandle_;
  int numEntries_ = 0;
  bool pendingIndexEntry_ = false;
  bool finished_ = false;
};

}  // namespace vorn::fs
