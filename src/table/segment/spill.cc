/*
 * Gathers rows of family values in memory and encodes one key entry per row. For each row a caller
 * uses StartRow, then AddData or AddDataPointer for each value, then FinishRow. Meanwhile desc_
 * holds one triple per value, and the bytes go to the row's inline area, wait in the small area,
 * or are appended to their family's data writer. FinishRow settles the waiting ones, encodes the
 * triples in format 0 or 2, and links the row into a list whose keys and entries live in the
 * arena.
 */
#include "table/segment/spill.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "base/clock.h"
#include "base/trace.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/row_index.h"
#include "table/segment/coding.h"
#include "table/segment/ldb_block_builder.h"
#include "table/segment/row_meta_info.h"
#include "table/segment/table_schema_base.h"

namespace vorn::fs {

struct Spill::RowMetaScratch {
  RowIndexHeader readHeader;
  RowMetaInfo info;
  std::string bytes;
};

namespace {

using FamilyValue = SpillKeyEntryDesc::FamilyValue;

// Appends every byte of a writer at `out`, and returns the position after them.
char* CopyWriter(const FixedIOVWriter& writer, char* out) {
  for (const iovec& chunk : writer.iovs()) {
    std::memcpy(out, chunk.iov_base, chunk.iov_len);
    out += chunk.iov_len;
  }
  return out;
}

char* PutWord(char* out, uint32_t word) {
  EncodeFixed32(out, word);
  return out + sizeof(word);
}

}  // namespace

// Checks what the constructor cannot report: at most 256 families, ids from 0 to 2^30 - 1, and no
// id twice, since triples find their family by id alone.
Result<std::unique_ptr<Spill>> Spill::Create(std::span<const int32_t> familyIds,
                                             const TableSchemaBase* schema, bool fmtVersion2,
                                             const Fid* backingFid, bool rowMetaEnabled,
                                             ChunkPool* dataChunks) {
  if (familyIds.size() > kMaxSpillFamilies) return Status(EINVAL);
  for (size_t i = 0; i < familyIds.size(); ++i) {
    // A key entry keeps 30 bits of a family id.
    if (familyIds[i] < 0 || static_cast<uint32_t>(familyIds[i]) > SpillKeyEntryDesc::kFamilyMask) {
      return Status(EINVAL);
    }
    if (std::find(familyIds.begin(), familyIds.begin() + i, familyIds[i]) !=
        familyIds.begin() + i) {
      return Status(EINVAL);
    }
  }
  return std::unique_ptr<Spill>(
      new Spill(familyIds, schema, fmtVersion2, backingFid, rowMetaEnabled, dataChunks));
}

Spill::Spill(std::span<const int32_t> familyIds, const TableSchemaBase* schema, bool fmtVersion2,
             const Fid* backingFid, bool rowMetaEnabled, ChunkPool* dataChunks)
    : arena_(ArenaDbg::TagSpill),
      keyEntryMessage_(std::make_unique<SpillKeyEntry>()),
      rowMeta_(std::make_unique<RowMetaScratch>()),
      schema_(schema),
      fmtVersion_(fmtVersion2 ? kKeyEntryFormat2 : kKeyEntryFormat0),
      createTimeMs_(Clock::WallMs()),
      rowMetaEnabled_(rowMetaEnabled) {
  if (backingFid != nullptr) backingFid_ = *backingFid;
  families_.reserve(familyIds.size());
  for (size_t i = 0; i < familyIds.size(); ++i) {
    families_.emplace_back(familyIds[i], dataChunks);
    const SchemaFamily* family = schema != nullptr ? schema->FindFamily(familyIds[i]) : nullptr;
    if (family != nullptr && family->has_inmemory() && family->inmemory()) {
      inMemoryMask_ |= uint64_t{1} << (i % 64);
    }
  }
}

// Defined here, where RowMetaScratch is a complete type, as its unique_ptr needs to delete it.
Spill::~Spill() = default;

int Spill::FamilyIndex(int32_t familyId) const {
  for (size_t i = 0; i < families_.size(); ++i) {
    if (families_[i].familyId == familyId) return static_cast<int>(i);
  }
  return -1;
}

const Spill::FamilyWriter* Spill::FindFamilyWriter(int32_t familyId) const {
  const int index = FamilyIndex(familyId);
  return index < 0 ? nullptr : &families_[index];
}

// Applies to a whole row the tests that CheckValue makes value by value, so a caller can refuse a
// row before starting it.
Status Spill::CheckRow(std::span<const int32_t> familyIds) const {
  if (familyIds.size() > kMaxRowValues) return Status(EINVAL);
  for (size_t i = 0; i < familyIds.size(); ++i) {
    if (FamilyIndex(familyIds[i]) < 0) return Status(EINVAL);
    if (std::find(familyIds.begin(), familyIds.begin() + i, familyIds[i]) !=
        familyIds.begin() + i) {
      return Status(EINVAL);
    }
  }
  return Status::Ok();
}

void Spill::StartRow(std::string_view key) {
  if (currentRow_ == nullptr) currentRow_ = arena_.New<SpillRow>();
  if (key.empty()) {
    currentRow_->key = nullptr;
  } else {
    // The key is copied, so the caller's bytes may go after this call; keyLength does not count
    // the closing zero byte.
    char* copy = arena_.Allocate(key.size() + 1);
    std::memcpy(copy, key.data(), key.size());
    copy[key.size()] = '\0';
    currentRow_->key = copy;
  }
  currentRow_->keyLength = key.size();
  ReleaseRowState();
  inlineLength_ = 0;
  smallLength_ = 0;
}

// Forgets what the values of a row begun, or just finished, left in their families.
void Spill::ReleaseRowState() {
  // The triples tell which families the row touched, so the count is cleared only after the loop.
  for (uint32_t i = 0; i < desc_.count(); ++i) {
    FamilyWriter& family = families_[FamilyIndex(desc_.values[i].familyId())];
    family.pendingSmallOffset = -1;
    family.rowIndexWriter.Free();
    family.rowMetaWriter.Free();
  }
  desc_.setCount(0);
}

void Spill::StartRow(std::string_view key, int64_t timestamp) {
  maxTimestamp_ = std::max(maxTimestamp_, timestamp);
  StartRow(key);
}

// Tests a value before anything is changed, so that a refused one leaves the row as it was. A
// family gives at most one value per row, on which PlacePendingValues and the per-family row
// writers rely. The length must fit the triple's 32 bits.
Status Spill::CheckValue(int32_t familyId, uint64_t length, int* index) const {
  *index = FamilyIndex(familyId);
  if (*index < 0 || currentRow_ == nullptr || desc_.count() == kMaxRowValues ||
      length > std::numeric_limits<uint32_t>::max()) {
    return Status(EINVAL);
  }
  for (uint32_t i = 0; i < desc_.count(); ++i) {
    if (desc_.values[i].familyId() == familyId) return Status(EINVAL);
  }
  return Status::Ok();
}

// Call only after CheckValue, which makes sure that a slot is free. The pointer stays good while
// the row is built, because the triples lie in a fixed array.
FamilyValue* Spill::NextTriple(int32_t familyId, uint64_t length) {
  FamilyValue* triple = &desc_.values[desc_.count()];
  desc_.setCount(desc_.count() + 1);
  *triple = {.w = static_cast<uint32_t>(familyId) & SpillKeyEntryDesc::kFamilyMask,
             .offset = 0,
             .length = static_cast<uint32_t>(length)};
  return triple;
}

Status Spill::AddData(int32_t familyId, std::string_view value, const RowIndexInfo* rowIndex) {
  // An empty value leaves no triple and is not checked, so a row of nothing but empty values makes
  // FinishRow return false.
  if (value.empty()) return Status::Ok();
  int index;
  VORN_TRY(CheckValue(familyId, value.size(), &index));
  FamilyWriter* family = &families_[index];
  totalDataBytes_ += value.size();
  FamilyValue* triple = NextTriple(familyId, value.size());
  family->familyBytes += value.size();

  // Done before a place is chosen: a value with a row index never goes inline, and one whose index
  // fails is stored as a plain value.
  const bool rowIndexed =
      rowIndex != nullptr && !rowIndex->keys().empty() && AddRowIndex(family, *rowIndex);
  if (rowMetaEnabled_ && dbRowMetaInfoEnabled.load(std::memory_order_relaxed)) {
    AddRowMetaInfo(family, value, rowIndex);
  }
  if (rowIndexed) triple->w |= SpillKeyEntryDesc::kRowIndexBit;

  const uint32_t length = triple->length;
  if (isInMemory(index)) {
    // Small values already waiting are not counted here, so they can lose their room: with 30
    // bytes waiting, an in-memory value of 140 still goes inline, and PlacePendingValues then
    // finds 170 > 160 and sends the 30 to their family's data.
    if (!rowIndexed && inlineLength_ + length <= kMaxInlineBytes) {
      inlineLength_ += WriteDataInline(triple, value);
      return Status::Ok();
    }
  } else if (!rowIndexed && length <= kMaxSmallValue &&
             inlineLength_ + smallLength_ + length <= kMaxInlineBytes) {
    family->pendingSmallOffset = static_cast<int32_t>(smallLength_);
    std::memcpy(smallArea_ + smallLength_, value.data(), length);
    smallLength_ += length;
    return Status::Ok();
  }
  WriteData(triple, family, value);
  return Status::Ok();
}

// Records a value by its offset, without its bytes. Offsets become relative to the family's first
// one, which later ones must not go below, and familyBytes spans from there to the end of the
// latest value, gaps included. Values of 100 bytes at 5000 and 50 at 5200 give offsets 0 and 200
// and familyBytes 250, while totalDataBytes_ grows by 150.
Status Spill::AddDataPointer(int32_t familyId, uint32_t offset, uint64_t length) {
  int index;
  VORN_TRY(CheckValue(familyId, length, &index));
  FamilyWriter* family = &families_[index];
  totalDataBytes_ += length;
  if (family->familyBytes == 0) family->backingStart = offset;
  family->familyBytes = offset + length - family->backingStart;
  FamilyValue* triple = NextTriple(familyId, length);
  triple->offset = static_cast<uint32_t>(offset - family->backingStart);
  return Status::Ok();
}

// Writes the header's length, the header, and a block of keys and entries into the family's row
// index writer. On false that writer holds no partial section.
bool Spill::AddRowIndex(FamilyWriter* family, const RowIndexInfo& rowIndex) {
  std::string header;
  if (!rowIndex.header().SerializeToString(&header)) {
    VORN_ERROR(BulkLoadClient, "RowIndex: serialize header failed %d %d", family->familyId,
               static_cast<int>(rowIndex.keys().size()));
    return false;
  }
  family->rowIndexWriter.Free();
  PutFixed32(&family->rowIndexWriter, static_cast<uint32_t>(header.size()));
  family->rowIndexWriter.CopyIn(header.data(), header.size());
  LDBBlockBuilder block;
  block.InitBlockBuilder(&family->rowIndexWriter);
  std::string entry;
  for (size_t i = 0; i < rowIndex.keys().size(); ++i) {
    entry.clear();
    // Add refuses keys that do not ascend strictly, so an unsorted index ends here and the
    // half-written section is dropped.
    if (!rowIndex.entry(i).SerializeToString(&entry) ||
        !block.Add(rowIndex.keys()[i], entry).ok()) {
      VORN_ERROR(BulkLoadClient, "RowIndex: serialize failed %d %d %d", family->familyId,
                 static_cast<int>(i), static_cast<int>(rowIndex.keys().size()));
      family->rowIndexWriter.Free();
      return false;
    }
  }
  block.Finish(nullptr);
  VORN_DEBUG(BulkLoadClient, "Added %d entries to RI of %d to fam %d\n",
             static_cast<int>(rowIndex.keys().size()),
             static_cast<int>(family->rowIndexWriter.CurrentOffset()), family->familyId);
  return true;
}

// Takes the times from the given row index or, without one, from the value's own bytes, and keeps
// them serialized in the family until FinishRow. If serializing fails, the value itself is still
// stored.
void Spill::AddRowMetaInfo(FamilyWriter* family, std::string_view value,
                           const RowIndexInfo* rowIndex) {
  // The messages and the buffer are kept from row to row, so that a row allocates nothing here.
  RowIndexHeader& read = rowMeta_->readHeader;
  const RowIndexHeader* header = &read;
  if (rowIndex != nullptr) {
    header = &rowIndex->header();
  } else {
    read.Clear();
    DecodeRowIndexHeader(value, &read).IgnoreError();  // a value without one starts from nothing
  }
  RowMetaInfo& info = rowMeta_->info;
  // The spill's creation time is the base of the stored differences, so expanding them needs the
  // same time.
  CompactRowIndexHeader(*header, static_cast<uint64_t>(createTimeMs_), info.mutable_rih());
  VORN_DEBUG(BulkLoadClient, "ByteSize of rih: %d", static_cast<int>(info.rih().ByteSizeLong()));
  std::string& bytes = rowMeta_->bytes;
  bytes.clear();
  if (!info.SerializeToString(&bytes)) {
    VORN_ERROR(BulkLoadClient, "RowIndex: serialize misc info failed %d", family->familyId);
    return;
  }
  VORN_DEBUG(BulkLoadClient, "ByteSize of modObj: %d", static_cast<int>(bytes.size()));
  family->rowMetaWriter.Free();
  family->rowMetaWriter.CopyIn(bytes.data(), bytes.size());
  hasRowMeta_ = true;
}

void Spill::WriteData(FamilyValue* triple, FamilyWriter* family, std::string_view value) {
  triple->offset = static_cast<uint32_t>(family->dataWriter.CurrentOffset());
  family->dataWriter.CopyIn(value.data(), value.size());
}

// The caller has checked the room and adds the returned size to inlineLength_, which is not
// advanced here.
uint32_t Spill::WriteDataInline(FamilyValue* triple, std::string_view value) {
  triple->offset = inlineLength_;
  triple->w |= SpillKeyEntryDesc::kInlineBit;
  std::memcpy(inlineArea_ + inlineLength_, value.data(), value.size());
  return static_cast<uint32_t>(value.size());
}

// In-memory values took inline room first; the pending small ones fill what is left, in family
// order, and the rest go to their family's data.
void Spill::PlacePendingValues() {
  for (FamilyWriter& family : families_) {
    if (family.pendingSmallOffset < 0) continue;
    for (uint32_t i = 0; i < desc_.count(); ++i) {
      FamilyValue* triple = &desc_.values[i];
      if (triple->familyId() != family.familyId) continue;
      const std::string_view bytes(smallArea_ + family.pendingSmallOffset, triple->length);
      // Tested for each value, so a smaller one can still fit after a larger one did not: with 140
      // bytes taken, 30 go to the data and the next 10 go inline.
      if (inlineLength_ + triple->length <= kMaxInlineBytes) {
        inlineLength_ += WriteDataInline(triple, bytes);
      } else {
        WriteData(triple, &family, bytes);
      }
      break;
    }
    family.pendingSmallOffset = -1;
  }
  smallLength_ = 0;
}

bool Spill::FinishRow(const RowMeta* meta) {
  // A row without values is not linked; if one was begun, it stays current and the next StartRow
  // uses its object again.
  if (currentRow_ == nullptr || desc_.count() == 0) return false;
  totalKeyBytes_ += currentRow_->keyLength;
  // Comes before the encoding, since it gives the waiting triples their offsets and may raise
  // inlineLength_.
  if (smallLength_ > 0) PlacePendingValues();
  desc_.setInlineLength(inlineLength_);
  const std::string_view entry =
      fmtVersion_ == kKeyEntryFormat0 ? PrepareKeyEntryV0() : PrepareKeyEntryV2();
  currentRow_->entry = entry.data();
  currentRow_->entryLength = entry.size();
  currentRow_->next = nullptr;
  (lastRow_ != nullptr ? lastRow_->next : firstRow_) = currentRow_;
  lastRow_ = currentRow_;
  currentRow_ = nullptr;
  // Only now, as the entry was copied from the row writers that this empties.
  ReleaseRowState();
  ++nRows_;
  if (meta != nullptr && meta->flag2) ++nRowsFlagged2_;
  if (meta != nullptr && meta->flag3) ++nRowsFlagged3_;
  return true;
}

// Encodes only the triples and the inline bytes; row index and row meta sections are written by
// PrepareKeyEntryV2 alone.
std::string_view Spill::PrepareKeyEntryV0() {
  SpillKeyEntry& message = *keyEntryMessage_;
  message.Clear();
  for (uint32_t i = 0; i < desc_.count(); ++i) {
    const FamilyValue& triple = desc_.values[i];
    SpillKeyEntry::FamilyValue* value = message.add_familyvalues();
    value->set_familyid(triple.familyId());
    value->set_valueoffset(triple.offset);
    value->set_valuelength(triple.length);
    value->set_isinline(triple.isInline());
  }
  if (inlineLength_ > 0) message.set_inlinevalue(inlineArea_, inlineLength_);
  // Also caches the sizes inside the message, which SerializeWithCachedSizesToArray relies on.
  const size_t size = message.ByteSizeLong();
  char* bytes = arena_.Allocate(size);
  message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(bytes));
  return {bytes, size};
}

// Lays out word 0, the triples, the inline bytes, then the row index sections and the row meta
// sections, each group as all its lengths followed by all its bodies. Two values with 20 inline
// bytes and one row index of 100 bytes take 4 + 24 + 20 + 4 + 100 = 152 bytes.
std::string_view Spill::PrepareKeyEntryV2() {
  const uint32_t n = desc_.count();
  // Set, for the first n, only where a row has sections; not cleared for every row.
  std::array<const FamilyWriter*, kMaxRowValues> writers;
  uint64_t length = desc_.headLength() + inlineLength_;
  // With hasRowMeta_ set, each value of the row gets a meta length, 0 where its writer is empty,
  // so that lengths and values match up by position.
  bool rowSections = hasRowMeta_;
  for (uint32_t i = 0; i < n; ++i) rowSections |= desc_.values[i].hasRowIndex();
  if (rowSections) {
    for (uint32_t i = 0; i < n; ++i) {
      writers[i] = FindFamilyWriter(desc_.values[i].familyId());
      if (desc_.values[i].hasRowIndex()) length += 4 + writers[i]->rowIndexWriter.CurrentOffset();
      if (hasRowMeta_) length += 4 + writers[i]->rowMetaWriter.CurrentOffset();
    }
  }
  // length must equal what is written below, since those writes check no bound and the entry is
  // returned with it.
  char* const bytes = arena_.AllocateAligned(length);
  char* out = PutWord(bytes, desc_.word0);
  for (uint32_t i = 0; i < n; ++i) {
    out = PutWord(out, desc_.values[i].w);
    out = PutWord(out, desc_.values[i].offset);
    out = PutWord(out, desc_.values[i].length);
  }
  std::memcpy(out, inlineArea_, inlineLength_);
  out += inlineLength_;
  if (rowSections) {
    auto section = [&](FixedIOVWriter Spill::FamilyWriter::*member,
                       bool (*wanted)(const FamilyValue&)) {
      for (uint32_t i = 0; i < n; ++i) {
        if (wanted(desc_.values[i])) {
          out = PutWord(out, static_cast<uint32_t>((writers[i]->*member).CurrentOffset()));
        }
      }
      for (uint32_t i = 0; i < n; ++i) {
        if (wanted(desc_.values[i])) out = CopyWriter(writers[i]->*member, out);
      }
    };
    section(&FamilyWriter::rowIndexWriter, [](const FamilyValue& v) { return v.hasRowIndex(); });
    if (hasRowMeta_) section(&FamilyWriter::rowMetaWriter, [](const FamilyValue&) { return true; });
  }
  return {bytes, length};
}

}  // namespace vorn::fs
