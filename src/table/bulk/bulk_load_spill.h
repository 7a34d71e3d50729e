#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "file/inode/inode_ref.h"
#include "proto/dbserver.pb.h"
#include "table/bulk/family_info_builder.h"
#include "table/core/tablet_entry.h"
#include "table/segment/spill.h"
#include "table/segment/spill_writer.h"
#include "table/segment/table_schema_base.h"

namespace vorn::fs {

class BulkLoader;
struct BulkLoadRow;

// One segment of a bulk load: the rows of one key range of one tablet (of one partition in an
// incremental load), the segment file they are written to, and that file's share of the import.
// The content stays in memory until the segment goes, so it can be written again at any time.
//
// One thread at a time: the appending thread under the loader's lock while it is current, then one
// worker. The loader owns it.
class BulkLoadSpill : public TableSchemaBase {
 public:
  // For the rows from `firstKey` on, up to the end of `entry`'s range or partition. `content` is
  // the spill the rows go into.
  BulkLoadSpill(BulkLoader& loader, const TabletEntry& entry, std::string_view firstKey,
                std::unique_ptr<Spill> content);
  ~BulkLoadSpill() override;

  static Result<std::unique_ptr<BulkLoadSpill>> Create(BulkLoader& loader, const TabletEntry& entry,
                                                       std::string_view firstKey);

  // Adds a row that the loader has checked: every family is the table's, none twice.
  void AppendRow(const BulkLoadRow& row);

  // Counts what the row last finished in the content costs beside its values.
  void CountLastRow();

  // Whether the key lies below the segment's bound (an empty bound has none).
  bool IsKeyInSpill(std::string_view key) const;

  // The memory that the segment takes once written: its values, each row's key, key entry and
  // record, and the key index and Bloom bits that its write makes of them. The loader cuts
  // segments by it, so that the budget bounds what they hold.
  uint64_t Size() const;

  // The bytes of the rows' keys and values, which an import counts as sent.
  uint64_t ContentBytes() const;

  // Writes the content to a new segment file, which stays open, its writes still under way, until
  // FlushFile. A second call writes another one. Whatever ends the segment's use of a file (this,
  // FlushFile, the segment's release) returns only once the file's writes have let go of it and
  // of the content.
  Status WriteToFile();
  Status ReWriteToFile() { return WriteToFile(); }

  // Closes the segment file, waiting for its writes.
  Status FlushFile();

  // After ESTALE: ESTALE when the tablet of the first key is still this segment's; else the
  // segment takes the tablet that holds that key now.
  Status CheckStale();
  // The segment takes the current tablet of its first key.
  Status RefreshTablet();

  void AddSpillImportInfo(ImportSegment* segment) const;
  void AddBucketImportInfo(ImportBucketRequest* request) const;

  // Widens every family's range by the other segment's.
  void UpdateTimeRangeInfo(const FamilyInfoBuilder& other) { familyInfo_.Widen(other); }
  FamilyInfoBuilder& GetFamilyInfoBuilder() { return familyInfo_; }

  const Fid& GetTabletFid() const { return tablet_; }
  const Fid& segmentFid() const { return file_; }
  bool IsIncrBLSpill() const;
  bool firstSegment() const { return first_; }
  void setFirstSegment(bool first) { first_ = first; }
  const Spill& content() const { return *content_; }
  std::string_view firstKey() const;
  std::string_view lastKey() const;
  const std::string& upperBound() const { return upper_; }

  // TableSchemaBase: the table's cached schema of the family.
  const SchemaFamily* FindFamily(int32_t familyId) const override;
  bool IsCompressionDisabled() const override { return false; }

 private:
  // The writes of one segment file, gathered while the regions continue each other.
  class Gathering;

  Status CreateFile();
  // Closes the open file, if any, waiting for its writes; the close's outcome.
  Status CloseFile();
  Result<std::shared_ptr<const TabletEntry>> LookupFirstKey(bool fresh);

  BulkLoader& loader_;
  std::unique_ptr<Spill> content_;
  Fid tablet_;
  Fid file_;
  InodeRef open_;
  bool first_ = false;
  std::string upper_;
  mutable std::map<int32_t, std::unique_ptr<SchemaFamily>> families_;
  SpillWriter writer_;
  uint32_t numLogicalBlocks_ = 0;
  FamilyInfoBuilder familyInfo_;
  uint64_t rowBytes_ = 0;  // What the rows cost beside their values.
};

}  // namespace vorn::fs
