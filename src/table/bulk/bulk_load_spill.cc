/*
 * Collects the rows of one key range in memory, writes them to a segment file and describes that
 * file for the import. AppendRow fills the content and widens the families' time ranges until the
 * loader, going by Size, turns to another segment. WriteToFile then sets up the writer, creates
 * and opens a file and passes the writer's regions through Gathering into buffered writes;
 * FlushFile waits for these and frees the writer's memory. The import methods read what the writer
 * and the content hold after that. CheckStale and RefreshTablet change only the target tablet, not
 * the file.
 */
#include "table/bulk/bulk_load_spill.h"

#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode_tab.h"
#include "file/io/write/file_write.h"
#include "file/names/close.h"
#include "file/names/file_opener.h"
#include "table/bulk/bulk_load_row.h"
#include "table/bulk/bulk_loader.h"
#include "table/bulk/partition_bound.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"
#include "table/segment/bloom_filter.h"
#include "table/segment/key_order.h"
#include "vorn/dangling_files.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kLogicalBlock = 8192;
// A gathered write must start on a multiple of this; only its start is checked, not its length.
constexpr uint64_t kWriteAlignment = 65536;

// A key index entry keeps the row's key and key entry behind three varints of up to 5 bytes, and
// every fifth one a restart of 4 bytes; an upper bound is enough.
constexpr uint64_t kIndexEntryOverhead = 3 * 5 + 4;

// Counts the 8 KB blocks that a byte range overlaps, a partly covered one as whole. Offset 65536
// with length 10000 runs from 65536 to the rounded-up end 81920, which is 2 blocks.
uint64_t BlocksTouched(uint64_t offset, uint64_t length) {
  const uint64_t first = offset / kLogicalBlock * kLogicalBlock;
  const uint64_t end = (offset + length + kLogicalBlock - 1) / kLogicalBlock * kLogicalBlock;
  return (end - first) / kLogicalBlock;
}

}  // namespace

// Consecutive regions that continue each other with the same compression become one buffered
// write of their own buffers.
class BulkLoadSpill::Gathering {
 public:
  Gathering(BulkLoadSpill& segment, Inode& file) : segment_(segment), file_(file) {}

  // False before the first Start and after each completed WriteOut, so the next region then opens
  // a new run. A gap in the offsets or a change of compression ends a run, because one write
  // carries a single offset and a single compression setting.
  bool Continues(const SpillWriteRegion& region) const {
    return started_ && region.offset == offset_ + length_ &&
           (region.flags & SpillWriteRegion::kCompressed) ==
               (flags_ & SpillWriteRegion::kCompressed) &&
           region.compressionType == compressionType_;
  }

  // Leaves length_ and pieces_ alone: the caller must have written out the previous run, which
  // empties both. Flush and last marks are masked off, since they concern the loop in WriteToFile
  // and not the run.
  void Start(const SpillWriteRegion& region) {
    started_ = true;
    offset_ = region.offset;
    flags_ = region.flags & (SpillWriteRegion::kCompressed | SpillWriteRegion::kUncompressed);
    compressionType_ = region.compressionType;
  }

  void Append(const SpillWriteRegion& region) {
    // Copies the iovecs, not the bytes they point to, so the regions' buffers must outlive the
    // write.
    pieces_.insert(pieces_.end(), region.iovecs.begin(), region.iovecs.end());
    length_ += region.length;
  }

  uint64_t length() const { return length_; }
  uint64_t offset() const { return offset_; }
  uint64_t blocks() const { return blocks_; }
  void ResetBlocks() { blocks_ = 0; }

  // Writes out what is gathered, if anything.
  Status WriteOut(bool flush) {
    if (length_ == 0) return Status::Ok();
    // Refused before anything is sent. Regions that continue a run may start anywhere, as only the
    // run's own offset counts.
    if (offset_ % kWriteAlignment != 0) return Status(EINVAL);
    const WriteOptions options{
        .compression =
            CompressionOverride{.compress = (flags_ & SpillWriteRegion::kCompressed) != 0,
                                .type = compressionType_,
                                .incompressible = (flags_ & SpillWriteRegion::kUncompressed) != 0},
        // The regions' buffers stay until the writes are answered, so they travel as they are (a
        // row's bytes are copied once, into the spill), several of them in flight at a time.
        .in_place = true};
    const Status written = WriteBuffered(file_, offset_, pieces_, options);
    // Runs begin on 64 KB boundaries, so one that follows another shares no 8 KB block with it,
    // and adding them up run by run counts no block twice.
    blocks_ += BlocksTouched(offset_, length_);
    if (flush) {
      VORN_DEBUG(Client,
                 "Flushing to FID %llu.%llu.%llu offset %u, len %u, numiov %u, numLogicalBlocks %u",
                 segment_.file_, static_cast<uint32_t>(offset_), static_cast<uint32_t>(length_),
                 static_cast<uint32_t>(pieces_.size()), static_cast<uint32_t>(blocks_));
    } else {
      VORN_DEBUG(
          Client,
          "Writing to FID %llu.%llu.%llu offset %u, len %u, numiov %u, numLogicalBlocks %u %d",
          segment_.file_, static_cast<uint32_t>(offset_), static_cast<uint32_t>(length_),
          static_cast<uint32_t>(pieces_.size()), static_cast<uint32_t>(blocks_), 0);
    }
    // Emptied before the outcome is looked at, so a failed run is not sent again by a later call.
    pieces_.clear();
    length_ = 0;
    started_ = false;
    if (!written.ok()) {
      VORN_ERROR(Client,
                 flush ? "Failed to flush to spillfile with error %s(%lld) for spillfid "
                         "%llu.%llu.%llu tabletfid %llu.%llu.%llu"
                       : "Failed to write to spillfile with error %s(%lld) for spillfid "
                         "%llu.%llu.%llu tabletfid %llu.%llu.%llu",
                 ErrorText(written), int64_t{written.code()}, segment_.file_, segment_.tablet_);
    }
    return written;
  }

 private:
  BulkLoadSpill& segment_;
  Inode& file_;
  std::vector<iovec> pieces_;
  bool started_ = false;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
  uint8_t flags_ = 0;
  uint8_t compressionType_ = 0;
  uint64_t blocks_ = 0;
};

Result<std::unique_ptr<BulkLoadSpill>> BulkLoadSpill::Create(BulkLoader& loader,
                                                             const TabletEntry& entry,
                                                             std::string_view firstKey) {
  // The segment comes first, with no content, because the spill's creation takes a pointer to it.
  // Until content_ is assigned, the methods that read the content must not be called.
  auto segment =
      std::unique_ptr<BulkLoadSpill>(new BulkLoadSpill(loader, entry, firstKey, nullptr));
  VORN_ASSIGN(segment->content_,
              Spill::Create(loader.familyOrder_, segment.get(), /*fmtVersion2=*/true, nullptr,
                            loader.table().flags().json, &loader.dataChunks_));
  return segment;
}

BulkLoadSpill::BulkLoadSpill(BulkLoader& loader, const TabletEntry& entry,
                             std::string_view firstKey, std::unique_ptr<Spill> content)
    : loader_(loader),
      content_(std::move(content)),
      tablet_(entry.fid),
      familyInfo_(loader.familyOrder_) {
  // An incremental load bounds the segment by the partition of the first key inside the tablet, a
  // full load by the end of the tablet itself.
  if (loader.incremental()) {
    size_t last = 0;
    upper_ = std::string(getPartnMax(entry, firstKey, &last));
  } else {
    upper_ = entry.end;
  }
  VORN_DEBUG(Client, "maxKey=[%s] @ key=[%s] for tablet %llu.%llu.%llu during spill init.",
             DumpPrintableString(upper_), DumpPrintableString(firstKey), tablet_);
}

// The body runs before the members are destroyed, so the wait for the file's writes ends while
// content_ and writer_ still own the buffers being sent.
BulkLoadSpill::~BulkLoadSpill() { (void)CloseFile(); }

bool BulkLoadSpill::IsIncrBLSpill() const { return loader_.incremental(); }

// The loop goes by familyCount, which may exceed the 64 entries the record keeps; the loader must
// have refused such a row before it gets here.
void BulkLoadSpill::AppendRow(const BulkLoadRow& row) {
  content_->StartRow(row.keyView());
  for (int i = 0; i < row.familyCount; ++i) {
    const BulkLoadRow::Family& family = row.families[i];
    const auto id = static_cast<int32_t>(family.familyId);
    (void)content_->AddData(id, family.bytes(), nullptr);
    familyInfo_.Widen(id, family.minTimestamp, family.maxTimestamp);
  }
  const RowMeta meta;
  // A row that FinishRow turns down adds nothing to the size; CountLastRow relies on there being a
  // last row.
  if (content_->FinishRow(&meta)) CountLastRow();
}

void BulkLoadSpill::CountLastRow() {
  const SpillRow& row = *content_->lastRow();
  const uint64_t keyAndEntry = row.keyLength + row.entryLength;
  // Key and key entry count twice, once for the row's record and once for its key index entry. A
  // 20-byte key with a 12-byte entry costs sizeof(SpillRow) + 1 + 32 + 32 + 19, that is 84 bytes
  // beside the record.
  rowBytes_ += sizeof(SpillRow) + 1 + keyAndEntry + keyAndEntry + kIndexEntryOverhead;
}

bool BulkLoadSpill::IsKeyInSpill(std::string_view key) const {
  // The bound is exclusive: a key equal to it belongs to a later segment. Only this side is
  // tested, so a key below the segment's first row passes too.
  return upper_.empty() || Compare(upper_, key) > 0;
}

uint64_t BulkLoadSpill::Size() const {
  // Worked out from the row count at each call, since the filter is not part of the running sum in
  // rowBytes_.
  const uint64_t bloom = BloomFilter::Size(IsIncrBLSpill(), content_->nRows()).arraySize;
  return content_->totalDataBytes() + rowBytes_ + bloom;
}

uint64_t BulkLoadSpill::ContentBytes() const {
  return content_->totalDataBytes() + content_->totalKeyBytes();
}

// Empty for a segment without rows, so a caller cannot tell that from a row with an empty key. The
// view borrows from the content.
std::string_view BulkLoadSpill::firstKey() const {
  return content_->firstRow() == nullptr ? std::string_view() : content_->firstRow()->keyView();
}

std::string_view BulkLoadSpill::lastKey() const {
  return content_->lastRow() == nullptr ? std::string_view() : content_->lastRow()->keyView();
}

const SchemaFamily* BulkLoadSpill::FindFamily(int32_t familyId) const {
  // Puts an empty slot in the map when the family is new. The schema sits behind a unique_ptr, so
  // the returned pointer stays good while further families are added, until the segment goes.
  auto& cached = families_[familyId];
  if (cached != nullptr) return cached.get();
  auto family = std::make_unique<SchemaFamily>();
  const Status found = loader_.table().GetSchemaFamily(familyId, family.get());
  if (!found.ok()) {
    VORN_ERROR(Client,
               "GetSchemaFamily failed to get entry for table %s, error %lld for familyid %lld fid "
               "%llu.%llu.%llu",
               loader_.tablePath(), int64_t{found.code()}, int64_t{familyId},
               loader_.inode().fid());
    // Takes the empty slot out again; the next call asks the table once more. `cached` refers to
    // that slot and must not be used after this.
    families_.erase(familyId);
    return nullptr;
  }
  cached = std::move(family);
  return cached.get();
}

Status BulkLoadSpill::CreateFile() {
  const int64_t started = Clock::NowMs();
  // The cid is read from tablet_ at this moment, so a rewrite after the segment has taken another
  // tablet creates its file with the new tablet's cid.
  const NewDanglingFile file = {.cid = tablet_.cid,
                                .parent = loader_.inode().fid(),
                                .type = FTRegular,
                                .subtype = IsIncrBLSpill() ? FSTRegSortedBucket : FSTRegSpill};
  Fid made;
  const Status created(
      CreateDanglingWithTimeout(&loader_.client(), file, loader_.credentials(), &made));
  if (!created.ok()) {
    VORN_ERROR(Client,
               "Failed to create dangling spill with error %s(%lld) for tablet fid %llu.%llu.%llu, "
               "incr=%lld",
               ErrorText(created), int64_t{created.code()}, tablet_, int64_t{IsIncrBLSpill()});
    return created;
  }
  // Set only on success: a failed creation leaves the previous fid in place and adds nothing to
  // the loader's statistics.
  file_ = made;
  loader_.stats().filesCreated.fetch_add(1, std::memory_order_relaxed);
  loader_.stats().createMillis.fetch_add(Clock::NowMs() - started, std::memory_order_relaxed);
  return Status::Ok();
}

// The writes' buffers hold the file for a moment after they are answered; until they let go they
// may still be about the content.
Status BulkLoadSpill::CloseFile() {
  if (!open_) return Status::Ok();
  // Hands the reference over instead of keeping it, for the loop below ends only when the inode
  // table no longer finds the file.
  const Status closed = Close(std::move(open_), true);
  InodeTab& inodes = loader_.client().Attached<InodeTab>();
  while (inodes.Find(file_)) std::this_thread::yield();
  return closed;
}

// The earlier file, if open, is closed before writer_ is set up again, because its writes may
// still read the writer's buffers. That close's outcome is dropped, as a new file takes the old
// one's place.
Status BulkLoadSpill::WriteToFile() {
  (void)CloseFile();
  bool needNewFile = false;
  // Comes before the file is created, so that content the writer refuses leaves no new file
  // behind.
  VORN_TRY(writer_.Init(content_.get(),
                        {.withHeader = true,
                         .familyInfo = &familyInfo_,
                         .bloomOn = IsIncrBLSpill(),
                         .uuid = loader_.tableUuid()},
                        &needNewFile));
  VORN_TRY(CreateFile());
  VORN_TRY(writer_.UpdateSpillFid(file_));
  Result<InodeRef> opened =
      loader_.client().Attached<FileOpener>().OpenFidWithParams(file_, {}, 0, 0);
  if (!opened.ok()) {
    VORN_ERROR(Client,
               "Failed to open dangling spill with error %s(%lld) for spillfid %llu.%llu.%llu "
               "tabletfid %llu.%llu.%llu",
               ErrorText(opened.status()), int64_t{opened.status().code()}, file_, tablet_);
    return opened.status();
  }
  open_ = *std::move(opened);

  // Starts again at zero, or a rewrite would add its blocks to those of the earlier file.
  numLogicalBlocks_ = 0;
  Gathering gathered(*this, *open_);
  // Each turn takes one region, with data, marks or both. Two regions of like compression at 0
  // (65536 bytes) and 65536 (20000 bytes) become one write of 85536 bytes, 11 blocks. A region at
  // 131072 does not continue at 85536, so it first sends that run and then starts its own.
  for (;;) {
    SpillWriteRegion region;
    VORN_TRY(writer_.GetNextWriteRegion(&region));
    VORN_DEBUG(Client, "Spill state %s len=%lld off=%lld flush=%lld vw=%lld sr=%lld", region.state,
               int64_t{region.length}, static_cast<int64_t>(region.offset),
               int64_t{(region.flags & SpillWriteRegion::kFlush) != 0},
               static_cast<int64_t>(gathered.length()), static_cast<int64_t>(gathered.offset()));
    if (region.length > 0) {
      if (!gathered.Continues(region)) {
        VORN_TRY(gathered.WriteOut(false));
        gathered.Start(region);
      }
      gathered.Append(region);
    }
    // Looked at after the region's data has been gathered, so that the flush includes the region
    // that asks for it.
    if ((region.flags & SpillWriteRegion::kFlush) != 0) {
      VORN_TRY(gathered.WriteOut(true));
      VORN_DEBUG(Client, "Writing to FID %llu.%llu.%llu updating numLogicalBlocks %u", file_,
                 static_cast<uint32_t>(gathered.blocks()));
      // The writer's usage and numLogicalBlocks_ grow by the same count, and only at a flush. The
      // reset lets the next flush add just its own blocks.
      writer_.AddSpillUsageNumBlocks(0, gathered.blocks());
      numLogicalBlocks_ += static_cast<uint32_t>(gathered.blocks());
      gathered.ResetBlocks();
    }
    if ((region.flags & SpillWriteRegion::kLast) != 0) break;
  }
  // Data still gathered means that the last region came without a flush: those bytes were neither
  // written nor counted, so the file would be short.
  if (gathered.length() != 0) return Status(EINVAL);
  // The writes go on while the next segment is written; the regions stay in the writer's buffers
  // until the file is closed.
  VORN_TRY(FlushBuffersNoWait(*open_));
  VORN_DEBUG(Client,
             "Successfully completed write to spillfile with spillfid %llu.%llu.%llu tabletfid "
             "%llu.%llu.%llu numLogicalBlocks %lu",
             file_, tablet_, static_cast<unsigned long>(numLogicalBlocks_));
  return Status::Ok();
}

Status BulkLoadSpill::FlushFile() {
  if (!open_) return Status::Ok();
  const Status closed = CloseFile();
  // Only after the close has waited: the writes send the writer's buffers in place. The memory
  // goes even when the close failed, as a rewrite sets the writer up anew from the content.
  writer_.FreeMem();
  if (!closed.ok()) {
    VORN_ERROR(Client,
               "Failed to flush/close spillfile with error %s(%lld) for spillfid %llu.%llu.%llu "
               "tabletfid %llu.%llu.%llu",
               ErrorText(closed), int64_t{closed.code()}, file_, tablet_);
  }
  return closed;
}

Result<std::shared_ptr<const TabletEntry>> BulkLoadSpill::LookupFirstKey(bool fresh) {
  TabletLocator& locator = loader_.client().Attached<TableClient>().locator();
  Table& table = loader_.table();
  // A tablet that answered ESTALE is gone under every bound the cache knows it by.
  if (fresh) locator.ForgetStaleTablet(table, tablet_);
  return locator.GetTabletEntry(table, firstKey(), IsIncrBLSpill());
}

// Succeeds only when the segment has moved to another tablet. The old one is forgotten first, or
// the lookup could answer it again from the cache. The written file and file_ stay as they are.
Status BulkLoadSpill::CheckStale() {
  auto entry = LookupFirstKey(/*fresh=*/true);
  if (!entry.ok()) {
    VORN_ERROR(Client, "Got err %lld for spillfid = %llu.%llu.%llu %s",
               int64_t{entry.status().code()}, file_, loader_.tablePath());
    return entry.status();
  }
  // A fresh lookup still names this tablet, so sending again would reach the same place; the
  // caller gets the error instead.
  if ((*entry)->fid == tablet_) return Status(ESTALE);
  tablet_ = (*entry)->fid;  // Sent again, to the tablet that holds the rows now.
  return Status::Ok();
}

Status BulkLoadSpill::RefreshTablet() {
  TabletLocator& locator = loader_.client().Attached<TableClient>().locator();
  auto entry = locator.GetTabletEntry(loader_.table(), firstKey(), IsIncrBLSpill());
  if (!entry.ok()) {
    VORN_ERROR(Client, "Got err %lld for spillfid = %llu.%llu.%llu table %s",
               int64_t{entry.status().code()}, file_, loader_.tablePath());
    return entry.status();
  }
  // An answer that differs from the segment's tablet is taken as it is. Only the same one is
  // invalidated and looked up again, once; if it comes back unchanged, that is no error here,
  // unlike in CheckStale.
  if ((*entry)->fid == tablet_) {
    locator.InvalidateTabletEntry(loader_.table(), **entry);
    entry = locator.GetTabletEntry(loader_.table(), firstKey(), IsIncrBLSpill());
  }
  if (!entry.ok()) {
    VORN_ERROR(
        Client,
        "Failed refresh tablet for spillfile with error %s(%lld) for spillfid %llu.%llu.%llu",
        ErrorText(entry.status()), int64_t{entry.status().code()}, file_);
    return entry.status();
  }
  tablet_ = (*entry)->fid;
  VORN_DEBUG(
      Client,
      "Refreshed the tablet for spillfile for spillfid %llu.%llu.%llu, tabletfid %llu.%llu.%llu",
      file_, tablet_);
  return Status::Ok();
}

// Needs a finished WriteToFile, from which the map entry, its length and the block count come.
void BulkLoadSpill::AddSpillImportInfo(ImportSegment* segment) const {
  *segment->mutable_smentry() = writer_.GetSpillMapEntry();
  // Must follow the assignment above, which replaces the whole message and would wipe a length set
  // earlier.
  segment->mutable_smentry()->set_smelength(writer_.mapEntryLength());
  segment->set_numlogicalblocks(numLogicalBlocks_);
  segment->set_startkey(std::string(firstKey()));
  segment->set_endkey(std::string(lastKey()));
  if (first_) segment->set_firstsegment(true);
}

// Gives just the block count and the key range; unlike a spill's import, it takes no map entry
// from the writer and carries no first-segment mark.
void BulkLoadSpill::AddBucketImportInfo(ImportBucketRequest* request) const {
  request->set_numlogicalblocks(numLogicalBlocks_);
  request->set_startkey(std::string(firstKey()));
  request->set_endkey(std::string(lastKey()));
}

}  // namespace vorn::fs
