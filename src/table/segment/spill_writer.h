#pragma once

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "base/status.h"
#include "table/segment/block_handle.h"
#include "table/segment/segment_format.h"
#include "table/segment/spill_write_region.h"

namespace vorn::fs {

class FamilyTimeRangeSource;
class LDBTableBuilder;
class Spill;
class SpillMapEntry;

struct SpillWriterOptions {
  bool withHeader = true;
  std::optional<Fid> segFid;  // the file the spill is written for, if any
  uint32_t spillId = 0;       // its low 8 bits go into the header
  // A file that already holds segments, and where its metadata and data end.
  std::optional<Fid> existingFid;
  uint32_t existingMetaEnd = 0;
  uint32_t existingDataEnd = 0;
  FamilyTimeRangeSource* familyInfo = nullptr;  // needed for format 2
  bool allowExtension = false;
  bool sameContainer = false;
  bool bloomOn = false;
  std::string_view uuid;  // the table's; copied
};

// Lays a finished spill out as a segment file, without doing any I/O: Init computes everything
// (key index, Bloom bits, layout); after UpdateSpillFid names the file, GetNextWriteRegion hands
// out the regions to write, in order, until one carries the last bit. The regions point at the
// spill's chunks and at the writer's own buffers, so the spill must not change and both must live
// until FreeMem. The map entry stays until the writer is destroyed or initialised again.
// One thread at a time.
class SpillWriter {
 public:
  enum State {
    kStateUpdateSpillFid,
    kStateGetFamily,
    kStateGetSpillHeader,
    kStateGetKeyIndex,
    kStateGetSpillMapEntry,
    kStateCreateBloomFilterInSortedBucket,
    kStateUpdateSpillMapEntry,
  };

  SpillWriter();
  ~SpillWriter();
  SpillWriter(const SpillWriter&) = delete;
  SpillWriter& operator=(const SpillWriter&) = delete;

  // EINVAL when the rows do not ascend strictly, E2BIG when the map entry cannot fit its 2016
  // bytes. *needNewFile tells whether the caller must create the file and call UpdateSpillFid.
  Status Init(Spill* spill, const SpillWriterOptions& options, bool* needNewFile);

  // Once, before the first region. E2BIG when the entry with this file id exceeds 2016 bytes.
  Status UpdateSpillFid(const Fid& spillFid);

  // EINVAL before UpdateSpillFid and after the last region.
  Status GetNextWriteRegion(SpillWriteRegion* region);

  // Blocks the caller wrote; they go into the map entry's usage.
  void AddSpillUsageNumBlocks(uint64_t first, uint64_t second);

  const SpillMapEntry& GetSpillMapEntry() const { return *mapEntry_; }
  const SpillMapEntry* GetSpillMapEntryExtn() const;
  // The size of the map entry as the file stores it.
  uint32_t mapEntryLength() const { return mapEntryLength_; }

  // The name of the step last executed.
  const char* GetState() const;
  static const char* StateName(int state);

  // Releases the key index and the Bloom array. Needed before a second Init.
  void FreeMem();

 private:
  struct Planned {
    SpillWriteRegion region;
    State state;
  };
  static constexpr uint64_t kUsageCounters = 8;

  Status PlanFamilies();
  void PlanMetadata();
  void Plan(State state, SpillWriteRegion region);
  Status BuildStoredEntry(const Fid& fid);
  void FinalUpdate();
  void Trace(const Planned& planned) const;

  Spill* spill_ = nullptr;
  SpillWriterOptions options_;
  std::string uuid_;
  std::optional<Fid> spillFid_;
  int state_ = kStateUpdateSpillFid;
  size_t next_ = 0;
  std::array<uint64_t, kUsageCounters> usage_{};
  bool usageReported_ = false;
  bool extensionMade_ = false;

  std::unique_ptr<SpillMapEntry> mapEntry_;
  std::unique_ptr<SpillMapEntry> mapEntryExtn_;
  std::unique_ptr<SpillMapEntry> familyEntries_;  // laid out by Init
  uint32_t mapEntryLength_ = 0;

  std::vector<uint8_t> bloom_;
  uint32_t bitsPerKey_ = 0;
  int probes_ = 0;
  uint32_t bloomOffset_ = 0;

  uint32_t keyIndexOffset_ = 0;
  uint32_t keyIndexSize_ = 0;
  uint32_t headerLength_ = 0;
  uint64_t metadataTotal_ = 0;
  uint64_t nextDataOffset_ = 0;
  std::unique_ptr<LDBTableBuilder> table_;
  BlockHandle indexHandle_;

  std::array<char, kSpillHeaderLength> header_{};
  std::array<char, kMaxSpillMapEntryLength> entryBuffer_{};
  std::array<iovec, 3> ownBuffers_{};  // header, entry, Bloom array
  std::vector<Planned> plan_;
  size_t keyIndexRegion_ = 0;
  size_t mapEntryRegion_ = 0;
  size_t bloomRegion_ = 0;
};

}  // namespace vorn::fs
