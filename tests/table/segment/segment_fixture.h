#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "proto/dbserver.pb.h"
#include "table/segment/spill.h"
#include "table/segment/spill_writer.h"
#include "table/segment/table_schema_base.h"

namespace vorn::test {

// A table's families as a segment sees them.
class FakeSchema : public fs::TableSchemaBase {
 public:
  FakeSchema& Add(int32_t id, bool inMemory = false,
                  std::optional<fs::FileCompressionType> compression = std::nullopt);
  // Families 1 to n, plain; returns their ids.
  std::vector<int32_t> AddFamilies(int n);
  const fs::SchemaFamily* FindFamily(int32_t familyId) const override;
  bool IsCompressionDisabled() const override { return false; }

 private:
  std::map<int32_t, fs::SchemaFamily> families_;
};

// The loader's per-family time ranges: empty until a cell with a timestamp widens them.
class FakeTimeRanges : public fs::FamilyTimeRangeSource {
 public:
  void Widen(int32_t familyId, int64_t timestamp);
  void Touch(int32_t familyId);  // known, with an empty range
  bool FindTimeRange(int32_t familyId, int64_t* minTs, int64_t* maxTs) override;

 private:
  std::map<int32_t, std::pair<int64_t, int64_t>> ranges_;
};

struct WrittenRegion {
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t padLength = 0;
  uint8_t flags = 0;
  uint8_t compressionType = 0;
  std::string state;
};

// A segment file as the writer's regions make it: its logical bytes, zeros where nothing was
// written, and the regions in the order they came.
struct WrittenSegment {
  std::string file;
  std::vector<WrittenRegion> regions;
};

inline constexpr fs::Fid kSegmentFid{2049, 77, 9};

// Takes every region, as the loader does, until the one with the last bit.
fs::Result<WrittenSegment> TakeRegions(fs::SpillWriter& writer);

// Init, UpdateSpillFid with kSegmentFid, and all regions.
fs::Result<WrittenSegment> WriteSegment(fs::Spill& spill, const fs::SpillWriterOptions& options,
                                        fs::SpillWriter* writer);

std::unique_ptr<fs::Spill> MakeSpill(const std::vector<int32_t>& families,
                                     const fs::TableSchemaBase* schema, bool fmtVersion2 = true,
                                     bool rowMeta = false);

// A key that sorts by number: "row" and 8 digits.
std::string RowKey(int i);

// Adds a row of one value per family.
void AddRow(fs::Spill& spill, std::string_view key,
            const std::vector<std::pair<int32_t, std::string>>& values);

}  // namespace vorn::test
