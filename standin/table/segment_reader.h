#pragma once

// The stand-in's own reading of the segment files that bulk loads write: the header, the stored
// map entry, the key index with its blocks, the rows' key entries and values, and the Bloom bits.
// It parses only; the table service decides what an import does with the result. Every size is
// checked against the file, and a damaged file is EBADMSG.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "proto/dbserver.pb.h"

namespace vorn::standin {

struct SegmentIndexEntry {
  std::string key;           // at or above every key of its block, below those of the next
  uint32_t blockOffset = 0;  // from the start of the data region
  uint32_t blockSize = 0;
};

// What the header and the stored entry say, and the key index's own block.
struct SegmentLayout {
  uint32_t keyIndexLength = 0;
  uint32_t thirdWord = 0;
  uint32_t spillNumber = 0;
  uint32_t entryLength = 0;  // of the stored entry, bits 8 to 23 of the third word
  fs::SpillMapEntry entry;   // the stored copy
  uint64_t indexBlockOffset = 0;
  uint64_t dataRegionOffset = 0;
  std::vector<uint32_t> indexRestarts;
  std::vector<SegmentIndexEntry> index;
  std::string bloom;  // the filter bits, from the file or else from the entry
};

struct SegmentValue {
  int32_t familyId = 0;
  bool isInline = false;
  bool hasRowIndex = false;
  uint32_t offset = 0;  // in the inline area, or in the family's data
  std::string bytes;
  std::string rowIndex;
  std::string rowMeta;
};

struct SegmentRow {
  std::string key;
  std::string keyEntry;
  std::vector<SegmentValue> values;
};

// One data block, whose restart points were checked: every 5th entry, each stored whole.
struct SegmentBlock {
  std::vector<uint32_t> restarts;
  std::vector<SegmentRow> rows;
};

// The logical bytes of a segment file, with zeros where nothing was written: all of them in
// memory, or fetched range by range from where they are kept, so that reading a row touches only
// the bytes of its block and values. A copy shares what it reads from.
class SegmentFile {
 public:
  // Sets `out` to the range's bytes, which may lie in `scratch`; false when the range is not there.
  using Fetch = std::function<bool(uint64_t offset, uint64_t length, std::string& scratch,
                                   std::string_view* out)>;

  SegmentFile(std::string_view bytes);  // NOLINT: the whole file, which must outlive this.
  SegmentFile(const std::string& bytes) : SegmentFile(std::string_view(bytes)) {}  // NOLINT
  SegmentFile(uint64_t size, Fetch fetch) : size_(size), fetch_(std::move(fetch)) {}

  uint64_t size() const { return size_; }
  // False when the range reaches beyond the file.
  bool Read(uint64_t offset, uint64_t length, std::string& scratch, std::string_view* out) const;

 private:
  uint64_t size_ = 0;
  Fetch fetch_;
};

// What a block's rows carry of their values: their bytes and key entries, or only the values'
// places, each checked all the same.
enum class SegmentValues { kBytes, kPlacesOnly };

fs::Result<SegmentLayout> ReadSegmentLayout(const SegmentFile& file);
fs::Result<SegmentBlock> ReadSegmentBlock(const SegmentFile& file, const SegmentLayout& layout,
                                          size_t block,
                                          SegmentValues values = SegmentValues::kBytes);
// The rows of one block, one at a time into the same object, which the visitor may move from;
// the first failure, the reader's or the visitor's, ends the walk. The block's restart points go
// to `restarts`.
fs::Status ForEachSegmentRow(const SegmentFile& file, const SegmentLayout& layout, size_t block,
                             SegmentValues values, std::vector<uint32_t>* restarts,
                             const std::function<fs::Status(SegmentRow&)>& visit);
fs::Result<std::vector<SegmentRow>> ReadSegmentRows(const SegmentFile& file,
                                                    const SegmentLayout& layout);
// Through the index: the row of this key, if the segment holds it.
fs::Result<std::optional<SegmentRow>> FindSegmentRow(const SegmentFile& file,
                                                     const SegmentLayout& layout,
                                                     std::string_view key);
// The first block that may hold keys at or above `key`; the number of blocks when none does.
size_t SegmentBlockFor(const SegmentLayout& layout, std::string_view key);

// False only when the key is certainly not in the segment.
bool SegmentMayContain(const SegmentLayout& layout, std::string_view key);
int SegmentBloomProbes(const SegmentLayout& layout);

}  // namespace vorn::standin
