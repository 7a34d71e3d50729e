// The building of bulk-load segments in memory: rows into a spill, and the spill laid out as the
// regions of its file. Nothing is written; the figure is what the writing of segments can be fed.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/check.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "table/segment/spill.h"
#include "table/segment/spill_writer.h"
#include "table/segment/table_schema_base.h"

namespace vorn::bench {
namespace {

constexpr uint64_t kSegmentBytes = 2 << 20;
constexpr size_t kRowBytes = 1024;
constexpr int32_t kFamily = 1;

class OneFamily : public fs::TableSchemaBase {
 public:
  OneFamily() { family_.set_familyid(kFamily); }
  const fs::SchemaFamily* FindFamily(int32_t) const override { return &family_; }
  bool IsCompressionDisabled() const override { return false; }

 private:
  fs::SchemaFamily family_;
};

class NoTimes : public fs::FamilyTimeRangeSource {
 public:
  bool FindTimeRange(int32_t, int64_t* minTs, int64_t* maxTs) override {
    *minTs = *maxTs = 1;
    return true;
  }
};

// "row" and the row's number in ten digits, the key that "row%010d" gives, without the cost of a
// formatted print, which is the caller's and not the segment's.
constexpr size_t kKeyBytes = 13;
void FormatKey(int row, char* key) {
  std::memcpy(key, "row", 3);
  for (size_t i = kKeyBytes; i-- > 3; row /= 10) key[i] = static_cast<char>('0' + row % 10);
}

// One segment of 2 MiB of rows of 1 KiB, from the first row to its last region. Returns its bytes.
uint64_t BuildSegment(const OneFamily& schema, const std::string& value) {
  const int32_t families[] = {kFamily};
  auto spill = fs::Spill::Create(families, &schema, true, nullptr, false);
  VORN_CHECK(spill.ok());
  char key[kKeyBytes];
  for (int row = 0; (*spill)->totalDataBytes() + (*spill)->totalKeyBytes() < kSegmentBytes; ++row) {
    FormatKey(row, key);
    (*spill)->StartRow({key, kKeyBytes});
    VORN_CHECK((*spill)->AddData(kFamily, value, nullptr).ok());
    VORN_CHECK((*spill)->FinishRow(nullptr));
  }
  NoTimes times;
  fs::SpillWriter writer;
  bool needNewFile = false;
  VORN_CHECK(writer.Init(spill->get(), {.familyInfo = &times}, &needNewFile).ok());
  VORN_CHECK(writer.UpdateSpillFid({2049, 300, 7}).ok());
  uint64_t bytes = 0;
  fs::SpillWriteRegion region;
  do {
    VORN_CHECK(writer.GetNextWriteRegion(&region).ok());
    for (const iovec& piece : region.iovecs) bytes += piece.iov_len;
  } while ((region.flags & fs::SpillWriteRegion::kLast) == 0);
  writer.FreeMem();
  return bytes;
}

std::vector<double> SegmentWrite(Session& session) {
  const OneFamily schema;
  const std::string value(kRowBytes, 'v');
  const uint64_t segments = std::max<uint64_t>(1, session.file_bytes / kSegmentBytes);
  const Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < segments; ++i) VORN_CHECK(BuildSegment(schema, value) >= kSegmentBytes);
  return {BytesPerSecond(segments * kSegmentBytes, start)};
}

}  // namespace

std::vector<Item> SegmentItems() {
  return {{.name = "segment-write",
           .work = "segments of 2 MiB of rows of 1 KiB built and laid out, no I/O",
           .figures = {{"throughput", Scale::kThroughput, Bar{.value = 1.0}}},
           .sample = SegmentWrite}};
}

}  // namespace vorn::bench
