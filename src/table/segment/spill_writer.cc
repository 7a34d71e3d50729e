/*
 * Turns a finished spill into an ordered list of write regions and builds the map entry that
 * describes them. Init makes the key index and Bloom bits, chooses between an existing file and a
 * new one, and fixes the offsets of the family data and the key index. What depends on the file
 * id, namely the map entry, its length and the Bloom offset, is filled into the planned regions by
 * UpdateSpillFid. GetNextWriteRegion then walks plan_ through next_, and its last step completes
 * the in-memory entry with usage and Bloom bytes that the stored entry lacks.
 */
#include "table/segment/spill_writer.h"

#include <algorithm>
#include <limits>

#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "table/segment/bloom_filter.h"
#include "table/segment/coding.h"
#include "table/segment/ldb_table_builder.h"
#include "table/segment/ldb_table_writer.h"
#include "table/segment/spill.h"
#include "table/segment/table_schema_base.h"

namespace vorn::fs {
namespace {

// Works for any unit above zero, not just powers of two. With a unit of 65536, 65537 becomes
// 131072 while 65536 stays as it is.
constexpr uint64_t RoundUp(uint64_t value, uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Indexes into usage_. FinalUpdate copies the slots to the usage message by position, so slot 7
// ends up in val8, and the slots not named here go out as zero.
constexpr int kFirstBlocks = 0;  // usage counters, from 0
constexpr int kSecondBlocks = 1;
constexpr int kRows = 2;
constexpr int kRowsFlagged2 = 3;
constexpr int kRowsFlagged3 = 7;

constexpr int kHeaderBuffer = 0;
constexpr int kEntryBuffer = 1;
constexpr int kBloomBuffer = 2;

// A null family counts as uncompressed. PlanFamilies relies on this by passing null when the
// schema is absent or has compression disabled.
bool Compressed(const SchemaFamily* family) {
  return family != nullptr && family->has_compression() && family->compression() != FCT_OFF;
}

}  // namespace

SpillWriter::SpillWriter()
    : mapEntry_(std::make_unique<SpillMapEntry>()),
      familyEntries_(std::make_unique<SpillMapEntry>()) {}

SpillWriter::~SpillWriter() = default;

// The names stand in the order of the State enum, so a state added there needs its name at the
// same position here.
const char* SpillWriter::StateName(int state) {
  static constexpr const char* kNames[] = {
      "StateUpdateSpillFid",     "StateGetFamily",        "StateGetSpillHeader",
      "StateGetKeyIndex",        "StateGetSpillMapEntry", "StateCreateBloomFilterInSortedBucket",
      "StateUpdateSpillMapEntry"};
  return state >= 0 && state < static_cast<int>(std::size(kNames)) ? kNames[state] : "Invalid";
}

const char* SpillWriter::GetState() const { return StateName(state_); }

const SpillMapEntry* SpillWriter::GetSpillMapEntryExtn() const {
  return extensionMade_ ? mapEntryExtn_.get() : nullptr;
}

// Prepares a whole layout, so nothing of an earlier one may survive: the plan, counters, file id
// and entries are reset before the first step that can fail.
Status SpillWriter::Init(Spill* spill, const SpillWriterOptions& options, bool* needNewFile) {
  FreeMem();
  spill_ = spill;
  options_ = options;
  uuid_.assign(options.uuid);
  // The caller's view may not outlive this call, so the stored options are pointed at the writer's
  // own copy.
  options_.uuid = uuid_;
  *needNewFile = true;
  spillFid_.reset();
  state_ = kStateUpdateSpillFid;
  next_ = 0;
  usage_ = {};
  usageReported_ = extensionMade_ = false;
  mapEntry_->Clear();
  mapEntryExtn_.reset();
  mapEntryLength_ = 0;
  if (options.segFid) {
    VORN_DEBUG(BulkLoadClient, "Init writing the spill for segfid %u.%u.%u, spillId %u",
               *options.segFid, options.spillId);
  }

  const BloomFilter::Sizing sizing = BloomFilter::Size(options.bloomOn, spill->nRows());
  bitsPerKey_ = sizing.bitsPerKey;
  probes_ = sizing.probes;
  bloom_.assign(sizing.arraySize, 0);
  table_ = std::make_unique<LDBTableBuilder>(kKeyIndexBlockSize);
  // One pass feeds both structures, so the Bloom bits cover the same keys as the index. The table
  // builder wants the rows in ascending order, and its refusal ends Init.
  for (const SpillRow* row = spill->firstRow(); row != nullptr; row = row->next) {
    BloomFilter::AddKey(bloom_, probes_, row->keyView());
    VORN_TRY(table_->Add(row->keyView(), row->entryView()));
  }
  keyIndexSize_ = table_->Finish();
  metadataTotal_ = keyIndexSize_;
  headerLength_ = 0;
  if (options.withHeader) {
    metadataTotal_ += kSpillReservedMeta;
    headerLength_ = kSpillHeaderLength;
  }
  if (options.bloomOn) metadataTotal_ += bloom_.size();

  // An existing file is taken only if it lies in the container of segFid and has room in both
  // areas: the data must end within the reuse limit, and the metadata must end before the data
  // area starts. The spill with id 1 gets a new file in any case.
  const bool reuse =
      options.existingFid && options.spillId != 1 && options.segFid &&
      options.existingFid->cid == options.segFid->cid &&
      RoundUp(options.existingDataEnd, kSpillDataAlignment) + spill->totalDataBytes() <=
          kSpillReuseDataLimit &&
      metadataTotal_ + RoundUp(options.existingMetaEnd, kSpillMetaAlignment) <= kSpillDataStart;
  if (reuse) {
    // The header, if there is one, goes directly before the key index, so the index offset already
    // includes its length. PlanMetadata subtracts that length again to place the header.
    keyIndexOffset_ = headerLength_ + RoundUp(options.existingMetaEnd, kSpillMetaAlignment);
    // An end of 0 means that the file has no data yet, so the first family goes to the start of
    // the data area.
    nextDataOffset_ = options.existingDataEnd == 0
                          ? kSpillDataStart
                          : RoundUp(options.existingDataEnd, kSpillDataAlignment);
  } else {
    keyIndexOffset_ = headerLength_;
    // In a new file the metadata begins at offset 0. Once it reaches the start of the data area,
    // the data moves up to the next aligned offset behind it, so the two cannot overlap.
    nextDataOffset_ = metadataTotal_ > kSpillDataStart - 1
                          ? RoundUp(metadataTotal_, kSpillDataAlignment)
                          : kSpillDataStart;
  }
  plan_.clear();
  // The families are planned first, both because their regions are handed out before the metadata
  // and because BuildStoredEntry copies the family entries made here.
  VORN_TRY(PlanFamilies());
  PlanMetadata();
  // The smallest file id gives the smallest entry: if even that does not fit, nothing will.
  VORN_TRY(BuildStoredEntry(Fid{}));
  if (reuse) {
    *needNewFile = false;
    // The file id is already known here, so the writer names the file itself and the caller can go
    // straight to GetNextWriteRegion.
    return UpdateSpillFid(*options.existingFid);
  }
  return Status::Ok();
}

void SpillWriter::Plan(State state, SpillWriteRegion region) {
  region.state = StateName(state);
  plan_.push_back({region, state});
}

// Gives each family that has bytes an entry in familyEntries_ and, unless the data already lies in
// a backing file, a region at nextDataOffset_. That offset advances from family to family, so the
// order of the spill's families is the order in the file.
Status SpillWriter::PlanFamilies() {
  familyEntries_->Clear();
  const TableSchemaBase* schema = spill_->schema();
  for (const Spill::FamilyWriter& family : spill_->families()) {
    if (family.familyBytes == 0) continue;
    SpillMapEntry::FamilyEntry* entry = familyEntries_->add_familyentries();
    entry->set_familyid(family.familyId);
    int64_t minTs = std::numeric_limits<int64_t>::max();
    int64_t maxTs = std::numeric_limits<int64_t>::min();
    // A family whose cells all took the latest time has no range, which readers take as one that
    // overlaps every read.
    if (spill_->fmtVersion() > 0 && options_.familyInfo != nullptr &&
        options_.familyInfo->FindTimeRange(family.familyId, &minTs, &maxTs) && minTs <= maxTs) {
      entry->mutable_timerange()->set_mints(minTs);
      entry->mutable_timerange()->set_maxts(maxTs);
    }
    // The bytes are already in the backing file. The entry records where they lie there, and no
    // region is planned for them.
    if (spill_->backingFid()) {
      entry->set_dataoffset(static_cast<uint32_t>(family.backingStart));
      entry->set_datalength(static_cast<uint32_t>(family.familyBytes));
      continue;
    }
    const uint64_t length = family.dataWriter.CurrentOffset();
    if (length == 0) continue;
    const SchemaFamily* schemaFamily = schema == nullptr || schema->IsCompressionDisabled()
                                           ? nullptr
                                           : schema->FindFamily(family.familyId);
    const bool compressed = Compressed(schemaFamily);
    // A compressed family starts and ends on an aligned offset, while plain ones follow each other
    // without gaps. With 64 KiB alignment, 100000 compressed bytes at 131072 end at 231072, the
    // next family starts at 262144, and padLength is 31072.
    if (compressed) nextDataOffset_ = RoundUp(nextDataOffset_, kSpillDataAlignment);
    const uint64_t end = nextDataOffset_ + length;
    const uint64_t next = compressed ? RoundUp(end, kSpillDataAlignment) : end;
    // Offsets and lengths are stored in 32 bits. Testing the padded end, the largest of the
    // values, makes the casts below lossless.
    if (next > std::numeric_limits<uint32_t>::max()) return Status(EFBIG);
    entry->set_dataoffset(static_cast<uint32_t>(nextDataOffset_));
    entry->set_datalength(static_cast<uint32_t>(length));
    Plan(kStateGetFamily,
         {.offset = nextDataOffset_,
          .length = static_cast<uint32_t>(length),
          .padLength = static_cast<uint32_t>(next - end),
          .iovecs = family.dataWriter.iovs(),
          .flags = compressed ? SpillWriteRegion::kCompressed : SpillWriteRegion::kUncompressed,
          .compressionType =
              compressed ? static_cast<uint8_t>(schemaFamily->compression()) : uint8_t{0}});
    nextDataOffset_ = next;
  }
  Plan(kStateGetFamily, {.flags = SpillWriteRegion::kFlush});
  return Status::Ok();
}

// Plans the metadata in its file order of header, key index, map entry and Bloom array. The
// regions point at ownBuffers_, whose contents UpdateSpillFid can still fill in, so the plan need
// not be rebuilt once the file id is known. The Bloom array must not be resized after this.
void SpillWriter::PlanMetadata() {
  ownBuffers_[kHeaderBuffer] = {header_.data(), header_.size()};
  ownBuffers_[kEntryBuffer] = {entryBuffer_.data(), 0};
  ownBuffers_[kBloomBuffer] = {bloom_.data(), bloom_.size()};
  if (options_.withHeader) {
    Plan(kStateGetSpillHeader, {.offset = keyIndexOffset_ - kSpillHeaderLength,
                                .length = kSpillHeaderLength,
                                .iovecs = {&ownBuffers_[kHeaderBuffer], 1},
                                .flags = SpillWriteRegion::kUncompressed});
  } else {
    // A step without output still gets an empty region, so the sequence of states is the same with
    // and without a header.
    Plan(kStateGetSpillHeader, {});
  }
  keyIndexRegion_ = plan_.size();  // the index block and the data blocks, once the file is named
  Plan(kStateGetKeyIndex, {});
  Plan(kStateGetKeyIndex, {});
  Plan(kStateGetKeyIndex, {});
  mapEntryRegion_ = plan_.size();
  // The length stays 0 here because the size of the entry depends on the file id. UpdateSpillFid
  // sets it.
  Plan(kStateGetSpillMapEntry,
       options_.withHeader ? SpillWriteRegion{.offset = keyIndexOffset_ + uint64_t{keyIndexSize_},
                                              .iovecs = {&ownBuffers_[kEntryBuffer], 1},
                                              .flags = SpillWriteRegion::kUncompressed}
                           : SpillWriteRegion{});
  bloomRegion_ = plan_.size();
  Plan(kStateCreateBloomFilterInSortedBucket,
       options_.bloomOn
           ? SpillWriteRegion{.length = static_cast<uint32_t>(bloom_.size()),
                              .iovecs = {&ownBuffers_[kBloomBuffer], 1},
                              .flags = SpillWriteRegion::kUncompressed | SpillWriteRegion::kFlush}
           : SpillWriteRegion{.flags = SpillWriteRegion::kFlush});
  Plan(kStateUpdateSpillMapEntry, {.flags = SpillWriteRegion::kLast});
}

// The entry as the file stores it: everything but the usage and the Bloom copy.
Status SpillWriter::BuildStoredEntry(const Fid& fid) {
  // Runs twice per layout: from Init with an empty file id as a size test, and from UpdateSpillFid
  // with the real one. It therefore starts from a cleared entry each time.
  SpillMapEntry& entry = *mapEntry_;
  entry.Clear();
  Fid stored = fid;
  std::optional<Fid> backing = spill_->backingFid();
  if (options_.sameContainer && options_.segFid) {
    if (stored.cid == options_.segFid->cid) stored.cid = kReplacedContainerId;
    if (backing && backing->cid == options_.segFid->cid) backing->cid = kReplacedContainerId;
  }
  if (options_.bloomOn) {
    // The backing file is compared before stored.cid is overwritten below. In the other order, a
    // backing file in the same container would no longer be recognised and would keep its real
    // container id.
    if (backing && backing->cid == stored.cid) backing->cid = kReplacedContainerId;
    stored.cid = kReplacedContainerId;
  }
  stored.CopyTo(entry.mutable_fid());
  entry.set_bloombitsperkey(bitsPerKey_);
  entry.set_indexblocksize(static_cast<uint32_t>(table_->indexWriter().CurrentOffset()));
  entry.set_keyindexoffset(keyIndexOffset_);
  entry.set_keyindexlength(keyIndexSize_);
  entry.mutable_familyentries()->CopyFrom(familyEntries_->familyentries());
  entry.set_fmtversion(static_cast<uint32_t>(spill_->fmtVersion()));
  if (options_.bloomOn) {
    entry.set_bloomsize(static_cast<uint32_t>(bloom_.size()));
    entry.set_bloomoffset(0);  // fixed width: its value does not change the size
  }
  if (!uuid_.empty()) entry.set_uuid(uuid_);
  if (backing) backing->CopyTo(entry.mutable_backingbucketfid());
  if (spill_->maxTimestamp() >= 0) entry.set_maxrowvalue(spill_->maxTimestamp());
  if (spill_->hasRowMeta()) {
    entry.set_hasrowmetainfo(true);
    entry.set_basetime(static_cast<uint64_t>(spill_->createTimeMs()));
  }
  // This call also caches the field sizes that UpdateSpillFid serialises with, so no field whose
  // encoded size can vary may change between the two.
  const size_t size = entry.ByteSizeLong();
  // The limit is also the size of entryBuffer_, so an entry that passes cannot overrun the buffer
  // when it is serialised.
  if (size > kMaxSpillMapEntryLength) return Status(E2BIG);
  mapEntryLength_ = static_cast<uint32_t>(size);
  // The Bloom array follows the entry, so its offset moves with the entry's size. An index of 8192
  // bytes at 1000 and an entry of 300 bytes put it at 9492.
  bloomOffset_ = keyIndexOffset_ + keyIndexSize_ + mapEntryLength_;
  if (options_.bloomOn) entry.set_bloomoffset(bloomOffset_);
  return Status::Ok();
}

// Accepted only after Init and before the first region is handed out, since it rewrites regions of
// the plan. If the entry turns out too large on a first call, spillFid_ stays unset and
// GetNextWriteRegion keeps refusing.
Status SpillWriter::UpdateSpillFid(const Fid& spillFid) {
  if (spill_ == nullptr || plan_.empty() || state_ != kStateUpdateSpillFid || next_ != 0) {
    return Status(EINVAL);
  }
  VORN_TRY(BuildStoredEntry(spillFid));
  spillFid_ = spillFid;
  if (options_.segFid) {
    VORN_DEBUG(BulkLoadClient, "Updating the spillfid %u.%u.%u for segfid %u.%u.%u", spillFid,
               *options_.segFid);
  }
  for (const auto& family : mapEntry_->familyentries()) {
    if (family.has_timerange()) {
      VORN_DEBUG(BulkLoadClient, "Set time range %lld %lld for famId %d %u.%u.%u",
                 family.timerange().mints(), family.timerange().maxts(), family.familyid(),
                 spillFid);
    }
  }

  EncodeFixed32(header_.data(), kSpillMagic);
  EncodeFixed32(header_.data() + 4, keyIndexSize_);
  // One word holds both the entry's length, in the upper part, and the low bits of the spill id.
  // Spill 259 is recorded as 3.
  EncodeFixed32(header_.data() + 8, ((mapEntryLength_ << kSpillSizeShift) & kSpillSizeMask) |
                                        (options_.spillId & kSpillNumberMask));
  // The bytes for the file are fixed here. What FinalUpdate adds to mapEntry_ later does not reach
  // this buffer.
  mapEntry_->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(entryBuffer_.data()));
  ownBuffers_[kEntryBuffer].iov_len = mapEntryLength_;
  if (options_.withHeader) plan_[mapEntryRegion_].region.length = mapEntryLength_;
  LDBTableWriter keyIndex;
  keyIndex.Init(table_.get(), spillFid, keyIndexOffset_, &indexHandle_);
  // Fills the slots reserved by PlanMetadata, at most three, until the index writer has no more
  // regions. The call that ends the loop is given the slot after the last one filled.
  for (size_t slot = keyIndexRegion_; keyIndex.GetNextWriteRegion(&plan_[slot].region).ok();
       ++slot) {
    // The end of the key index is not the end of the segment. If a last bit stayed set, the caller
    // would stop before the map entry and the Bloom array.
    plan_[slot].region.flags &= ~(SpillWriteRegion::kFlush | SpillWriteRegion::kLast);
    plan_[slot].region.state = StateName(kStateGetKeyIndex);
  }
  plan_[bloomRegion_].region.offset = options_.bloomOn ? bloomOffset_ : 0;
  state_ = kStateUpdateSpillFid;
  next_ = 0;
  return Status::Ok();
}

Status SpillWriter::GetNextWriteRegion(SpillWriteRegion* region) {
  if (!spillFid_ || next_ >= plan_.size()) return Status(EINVAL);
  const Planned& planned = plan_[next_++];
  state_ = planned.state;
  // The usage is summed up when the last region is fetched, so AddSpillUsageNumBlocks must be
  // called before that to have an effect on the entry.
  if (state_ == kStateUpdateSpillMapEntry) FinalUpdate();
  Trace(planned);
  *region = planned.region;
  return Status::Ok();
}

void SpillWriter::Trace(const Planned& planned) const {
  const SpillWriteRegion& region = planned.region;
  const Fid fid = *spillFid_;
  switch (planned.state) {
    case kStateGetFamily:
      if (region.length == 0) {
        VORN_DEBUG(BulkLoadClient, "SpillWrite: fid %u.%u.%u family write done", fid);
      } else {
        VORN_DEBUG(BulkLoadClient, "SpillWrite: fid %u.%u.%u off 0x%llx, len %u, padLen %u", fid,
                   region.offset, region.length, region.padLength);
      }
      break;
    case kStateGetSpillHeader:
      VORN_DEBUG(BulkLoadClient, "SpillWrite Spill header fid %u.%u.%u off 0x%x, len %u", fid,
                 region.offset, region.length);
      break;
    case kStateGetKeyIndex:
      // Reserved slots that the index writer did not need come through with length 0.
      if (region.length == 0) {
        VORN_DEBUG(BulkLoadClient, "SpillWrite done writing keyindex fid %u.%u.%u", fid);
      } else {
        VORN_DEBUG(BulkLoadClient, "SpillWrite key index fid %u.%u.%u off 0x%x, len %u, padLen %u",
                   fid, region.offset, region.length, region.padLength);
      }
      break;
    case kStateGetSpillMapEntry:
      VORN_DEBUG(BulkLoadClient,
                 "SpillWrite SpillMapEntry fid %u.%u.%u off 0x%x, len %u, padLen %u", fid,
                 region.offset, region.length, region.padLength);
      break;
    case kStateCreateBloomFilterInSortedBucket:
      if (region.length > 0) {
        VORN_DEBUG(BulkLoadClient, "BloomWrite: %u.%u.%u off 0x%x len %lu", fid, region.offset,
                   region.length);
      }
      break;
    default:
      break;
  }
}

void SpillWriter::AddSpillUsageNumBlocks(uint64_t first, uint64_t second) {
  usage_[kFirstBlocks] += first;
  usage_[kSecondBlocks] += second;
  usageReported_ = true;
}

// The copy that goes with the import: the usage, and the first 1000 bytes of the Bloom array.
void SpillWriter::FinalUpdate() {
  usage_[kRows] += spill_->nRows();
  usage_[kRowsFlagged2] += spill_->nRowsFlagged2();
  usage_[kRowsFlagged3] += spill_->nRowsFlagged3();
  SpaceUsage* usage = mapEntry_->mutable_usage();
  usage->Clear();
  usage->set_val1(usage_[0]);
  usage->set_numlogicalblocks(usage_[1]);
  usage->set_numrows(usage_[2]);
  usage->set_val4(usage_[3]);
  usage->set_val5(usage_[4]);
  usage->set_val6(usage_[5]);
  usage->set_val7(usage_[6]);
  usage->set_val8(usage_[7]);

  const std::string_view bloom(reinterpret_cast<const char*>(bloom_.data()),
                               std::min<size_t>(bloom_.size(), BloomFilter::kMinBytes));
  // The Bloom bytes move to a separate entry when they would bring the main one to the limit. With
  // 1000 Bloom bytes and a limit of 2016, an entry of 1015 bytes keeps them and one of 1016 is
  // split. In format 0, or when extensions are not allowed, they stay in the main entry whatever
  // its size.
  if (spill_->fmtVersion() > 0 && options_.allowExtension &&
      mapEntry_->ByteSizeLong() + BloomFilter::kMinBytes >= kMaxSpillMapEntryLength) {
    mapEntryExtn_ = std::make_unique<SpillMapEntry>();
    Fid fid = *spillFid_;
    // The extension carries the file id with the same container replacement as the main entry
    // under sameContainer.
    if (options_.sameContainer && options_.segFid && fid.cid == options_.segFid->cid) {
      fid.cid = kReplacedContainerId;
    }
    fid.CopyTo(mapEntryExtn_->mutable_fid());
    mapEntryExtn_->set_bloomfilter(bloom.data(), bloom.size());
    extensionMade_ = true;
    VORN_DEBUG(BulkLoadClient, "splitting spillMapEntry %d spillFid %u.%u.%u size %d",
               options_.spillId, *spillFid_, static_cast<int>(mapEntry_->ByteSizeLong()));
  } else {
    mapEntry_->set_bloomfilter(bloom.data(), bloom.size());
  }
}

// The planned regions point into the buffers released here, so the plan goes with them, and
// GetNextWriteRegion returns EINVAL until the next Init. The map entries are kept for the caller.
void SpillWriter::FreeMem() {
  table_.reset();
  bloom_ = {};
  plan_.clear();
  next_ = 0;
}

}  // namespace vorn::fs
