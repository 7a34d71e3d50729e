#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "base/fid.h"
#include "base/status.h"
#include "table/segment/fixed_iov_writer.h"
#include "table/segment/segment_format.h"

namespace vorn::fs {

class ChunkPool;
class RowIndexInfo;
class SpillKeyEntry;
class TableSchemaBase;

// Process-wide: whether the segments of JSON tables record each value's row times. On at start.
inline std::atomic<bool> dbRowMetaInfoEnabled{true};

// One finished row of a spill, in its arena.
struct SpillRow {
  const char* key = nullptr;  // NUL-terminated copy; null for an empty key
  uint64_t keyLength = 0;
  const char* entry = nullptr;  // the key entry
  uint64_t entryLength = 0;
  SpillRow* next = nullptr;

  std::string_view keyView() const { return {key, keyLength}; }
  std::string_view entryView() const { return {entry, entryLength}; }
};

// Flags of a finished row; the spill counts rows with the second or the third set.
struct RowMeta {
  bool flag1 = false;
  bool flag2 = false;
  bool flag3 = false;
};

// The content of one segment while its rows arrive, strictly ascending and one at a time: for
// every family the values that do not fit into their row's key entry, and for every finished row
// its key and key entry. Keys and entries live in the spill's arena; a row costs no allocation but
// family data chunks. A segment writer reads it afterwards, and it must not change until the
// writer is done. One thread at a time.
class Spill {
 public:
  struct FamilyWriter {
    static constexpr size_t kDataChunk = 8192;
    static constexpr size_t kRowChunk = 512;

    // Data chunks from the pool when one is given; it must be of kDataChunk.
    FamilyWriter(int32_t id, ChunkPool* dataChunks)
        : familyId(id),
          dataWriter(dataChunks != nullptr ? FixedIOVWriter(dataChunks)
                                           : FixedIOVWriter(kDataChunk)) {}

    int32_t familyId;
    int32_t pendingSmallOffset = -1;  // in the small-value area, of this row's pending value
    uint64_t backingStart = 0;        // with values by reference: the first one's offset
    uint64_t familyBytes = 0;         // a family with 0 gets no region
    FixedIOVWriter dataWriter;
    FixedIOVWriter rowIndexWriter{kRowChunk};
    FixedIOVWriter rowMetaWriter{kRowChunk};
  };

  // EINVAL for more than 256 families or one listed twice. The schema, and the pool of family
  // data chunks when one is given, must outlive the spill.
  static Result<std::unique_ptr<Spill>> Create(std::span<const int32_t> familyIds,
                                               const TableSchemaBase* schema, bool fmtVersion2,
                                               const Fid* backingFid, bool rowMetaEnabled,
                                               ChunkPool* dataChunks = nullptr);
  ~Spill();
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;

  // Whether a row of these families can be taken, before any of it is added: EINVAL for more
  // than 64 values, a family the spill does not hold, or one family twice.
  Status CheckRow(std::span<const int32_t> familyIds) const;

  // Begins a row, abandoning one that was begun and not finished. The timestamped form also
  // raises the spill's largest timestamp.
  void StartRow(std::string_view key);
  void StartRow(std::string_view key, int64_t timestamp);

  // Adds one value of the row; an empty one is passed over. EINVAL, adding nothing, for a family
  // the spill does not hold, one the row already has, a 65th value or a value of 4 GiB or more.
  // rowIndex, when given, must stay valid during the call.
  Status AddData(int32_t familyId, std::string_view value, const RowIndexInfo* rowIndex);

  // Adds a value that already lies in the backing file. Refused as AddData refuses.
  Status AddDataPointer(int32_t familyId, uint32_t offset, uint64_t length);

  // Finishes the row. A row without values is dropped (false) and nothing of it is counted.
  bool FinishRow(const RowMeta* meta);

  // What the writer and the loader read.
  const SpillRow* firstRow() const { return firstRow_; }
  const SpillRow* lastRow() const { return lastRow_; }
  int32_t nRows() const { return nRows_; }
  int32_t nRowsFlagged2() const { return nRowsFlagged2_; }
  int32_t nRowsFlagged3() const { return nRowsFlagged3_; }
  uint64_t totalDataBytes() const { return totalDataBytes_; }
  uint64_t totalKeyBytes() const { return totalKeyBytes_; }
  std::span<const FamilyWriter> families() const { return families_; }
  const FamilyWriter* FindFamilyWriter(int32_t familyId) const;
  const TableSchemaBase* schema() const { return schema_; }
  int fmtVersion() const { return fmtVersion_; }
  const std::optional<Fid>& backingFid() const { return backingFid_; }
  int64_t maxTimestamp() const { return maxTimestamp_; }
  bool hasRowMeta() const { return hasRowMeta_; }
  int64_t createTimeMs() const { return createTimeMs_; }
  bool isInMemory(size_t familyIndex) const {
    return (inMemoryMask_ >> (familyIndex % 64) & 1) != 0;
  }

 private:
  Spill(std::span<const int32_t> familyIds, const TableSchemaBase* schema, bool fmtVersion2,
        const Fid* backingFid, bool rowMetaEnabled, ChunkPool* dataChunks);

  int FamilyIndex(int32_t familyId) const;
  void ReleaseRowState();
  Status CheckValue(int32_t familyId, uint64_t length, int* index) const;
  SpillKeyEntryDesc::FamilyValue* NextTriple(int32_t familyId, uint64_t length);
  bool AddRowIndex(FamilyWriter* family, const RowIndexInfo& rowIndex);
  void AddRowMetaInfo(FamilyWriter* family, std::string_view value, const RowIndexInfo* rowIndex);
  void WriteData(SpillKeyEntryDesc::FamilyValue* triple, FamilyWriter* family,
                 std::string_view value);
  uint32_t WriteDataInline(SpillKeyEntryDesc::FamilyValue* triple, std::string_view value);
  void PlacePendingValues();
  std::string_view PrepareKeyEntryV0();
  std::string_view PrepareKeyEntryV2();

  Arena arena_;
  SpillRow* firstRow_ = nullptr;
  SpillRow* lastRow_ = nullptr;
  SpillRow* currentRow_ = nullptr;
  int32_t nRows_ = 0;
  int32_t nRowsFlagged2_ = 0;
  int32_t nRowsFlagged3_ = 0;
  uint64_t totalDataBytes_ = 0;
  uint64_t totalKeyBytes_ = 0;
  std::vector<FamilyWriter> families_;
  SpillKeyEntryDesc desc_;
  std::unique_ptr<SpillKeyEntry> keyEntryMessage_;
  struct RowMetaScratch;
  std::unique_ptr<RowMetaScratch> rowMeta_;
  char inlineArea_[kMaxInlineBytes];
  uint32_t inlineLength_ = 0;
  char smallArea_[kMaxInlineBytes];
  uint32_t smallLength_ = 0;
  const TableSchemaBase* schema_;
  uint64_t inMemoryMask_ = 0;
  int fmtVersion_;
  std::optional<Fid> backingFid_;
  int64_t maxTimestamp_ = -1;
  bool hasRowMeta_ = false;
  int64_t createTimeMs_;
  bool rowMetaEnabled_;
};

}  // namespace vorn::fs
