/*
 * Builds spills row by row, runs them through a segment writer and rebuilds the resulting file in
 * memory. MakeSpill and AddRow fill a spill, WriteSegment readies a writer for it, and TakeRegions
 * then copies each region the writer hands out to its offset in a string. The map-backed schema
 * and time ranges answer lookups by family id.
 */
#include "table/segment/segment_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vorn::test {

FakeSchema& FakeSchema::Add(int32_t id, bool inMemory,
                            std::optional<fs::FileCompressionType> compression) {
  fs::SchemaFamily family;
  family.set_familyid(id);
  if (inMemory) family.set_inmemory(true);
  if (compression) family.set_compression(*compression);
  families_[id] = family;
  return *this;
}

std::vector<int32_t> FakeSchema::AddFamilies(int n) {
  std::vector<int32_t> ids;
  for (int32_t id = 1; id <= n; ++id) {
    Add(id);
    ids.push_back(id);
  }
  return ids;
}

const fs::SchemaFamily* FakeSchema::FindFamily(int32_t familyId) const {
  const auto found = families_.find(familyId);
  return found == families_.end() ? nullptr : &found->second;
}

void FakeTimeRanges::Widen(int32_t familyId, int64_t timestamp) {
  // Touch comes first because a pair made by the subscript would be {0, 0} and hold the least at
  // 0. From the empty range, a first timestamp of 500 gives {500, 500}.
  Touch(familyId);
  auto& [least, most] = ranges_[familyId];
  least = std::min(least, timestamp);
  most = std::max(most, timestamp);
}

// The inverted bounds mark an empty range, which FindTimeRange still reports as found. A range
// that already exists is left as it is.
void FakeTimeRanges::Touch(int32_t familyId) {
  ranges_.try_emplace(familyId, INT64_MAX, INT64_MIN);
}

bool FakeTimeRanges::FindTimeRange(int32_t familyId, int64_t* minTs, int64_t* maxTs) {
  const auto found = ranges_.find(familyId);
  if (found == ranges_.end()) return false;
  std::tie(*minTs, *maxTs) = found->second;
  return true;
}

fs::Result<WrittenSegment> TakeRegions(fs::SpillWriter& writer) {
  WrittenSegment written;
  for (;;) {
    fs::SpillWriteRegion region;
    VORN_TRY(writer.GetNextWriteRegion(&region));
    written.regions.push_back({region.offset, region.length, region.padLength, region.flags,
                               region.compressionType, region.state});
    if (region.length > 0) {
      const uint64_t end = region.offset + region.length;
      // Padding does not count towards the size, and a region that lies before the current end
      // must not shorten the file.
      if (written.file.size() < end) written.file.resize(end, '\0');
      uint64_t at = region.offset;
      for (const iovec& piece : region.iovecs) {
        std::memcpy(written.file.data() + at, piece.iov_base, piece.iov_len);
        at += piece.iov_len;
      }
      EXPECT_EQ(at, end) << "the buffers of a region hold its length";
    }
    // Handled before the last bit, so a region that carries both still counts its flush.
    if ((region.flags & fs::SpillWriteRegion::kFlush) != 0) {
      writer.AddSpillUsageNumBlocks(0, 1);
    }
    if ((region.flags & fs::SpillWriteRegion::kLast) != 0) return written;
  }
}

fs::Result<WrittenSegment> WriteSegment(fs::Spill& spill, const fs::SpillWriterOptions& options,
                                        fs::SpillWriter* writer) {
  bool needNewFile = false;
  VORN_TRY(writer->Init(&spill, options, &needNewFile));
  if (needNewFile) VORN_TRY(writer->UpdateSpillFid(kSegmentFid));
  return TakeRegions(*writer);
}

std::unique_ptr<fs::Spill> MakeSpill(const std::vector<int32_t>& families,
                                     const fs::TableSchemaBase* schema, bool fmtVersion2,
                                     bool rowMeta) {
  auto spill = fs::Spill::Create(families, schema, fmtVersion2, nullptr, rowMeta);
  EXPECT_TRUE(spill.ok());
  return spill.ok() ? *std::move(spill) : nullptr;
}

std::string RowKey(int i) {
  // Room for any int: at most 11 characters after "row", plus the terminating null.
  char key[16];
  std::snprintf(key, sizeof(key), "row%08d", i);
  return key;
}

void AddRow(fs::Spill& spill, std::string_view key,
            const std::vector<std::pair<int32_t, std::string>>& values) {
  spill.StartRow(key);
  for (const auto& [family, value] : values) {
    EXPECT_TRUE(spill.AddData(family, value, nullptr).ok());
  }
  // The row must be kept, so a row of only empty values cannot be added through here.
  EXPECT_TRUE(spill.FinishRow(nullptr));
}

}  // namespace vorn::test
