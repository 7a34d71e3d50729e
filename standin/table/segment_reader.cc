/*
 * Reads a segment file: a short header, an index block, data blocks and a map entry that places
 * them and each family's values. ReadSegmentLayout goes first, since the functions that read or
 * look up rows work from the SegmentLayout it fills. Index and data blocks share one format,
 * walked by ParseBlock, which hands each entry to a callback; for data blocks that callback
 * decodes the entry into a SegmentRow and fetches values kept outside it. Sizes and offsets from
 * the file are checked before use, and a misfit ends the read with an error.
 */
#include "standin/table/segment_reader.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/murmur_hash.h"

namespace vorn::standin {
namespace {

using fs::Result;
using fs::Status;

constexpr uint32_t kMagic = 0x4C495053;
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kEntryRoom = 2016;
// Every fifth entry of a block, from the first on, stores its key whole and has its offset in the
// restart array.
constexpr int kRestartEvery = 5;
constexpr uint32_t kTriple = 12;
constexpr uint64_t kBloomSeed = 0xDEADF00D;

// The one error for bytes that break the format and for reads that fail; a block number out of
// range gives EINVAL instead.
Status Damaged() { return Status(EBADMSG); }

// A cursor over bytes that refuses to run past them.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  bool Word(uint32_t* out) {
    if (bytes_.size() - at_ < 4) return false;
    *out = fs::LoadLE<uint32_t>(bytes_.data() + at_);
    at_ += 4;
    return true;
  }

  // Seven bits a byte, lowest first, the top bit set while more follow: 0xAC 0x02 gives 44 + (2 <<
  // 7) = 300. A fifth byte that still asks for more is refused.
  bool Varint(uint32_t* out) {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      if (at_ == bytes_.size()) return false;
      const auto byte = static_cast<uint8_t>(bytes_[at_++]);
      value |= static_cast<uint32_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) {
        *out = value;
        return true;
      }
    }
    return false;
  }

  // The length is 64 bits wide and compared with what is left, not added to the position, so a
  // huge length cannot wrap past the check.
  bool Take(uint64_t n, std::string_view* out) {
    if (bytes_.size() - at_ < n) return false;
    *out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }

  size_t at() const { return at_; }
  size_t left() const { return bytes_.size() - at_; }

 private:
  std::string_view bytes_;
  // Stays at or below bytes_.size(), which keeps the subtractions above from wrapping.
  size_t at_ = 0;
};

// Calls visit(key, value) for each entry of a block in order, once its restart array is read;
// the key is valid for the call. Every entry is checked: its sizes, its restart point, its order.
template <typename Visit>
Status ParseBlock(std::string_view block, std::vector<uint32_t>* restarts, Visit visit) {
  if (block.size() < 4) return Damaged();
  const uint32_t count = fs::LoadLE<uint32_t>(block.data() + block.size() - 4);
  // Dividing the room, rather than multiplying the count, keeps a huge count from overflowing. A
  // block of 40 bytes with 2 restart points has its entries in the first 40 - 4 - 8 = 28.
  if (count == 0 || (block.size() - 4) / 4 < count) return Damaged();
  const size_t entriesEnd = block.size() - 4 - 4 * size_t{count};
  restarts->clear();
  for (uint32_t i = 0; i < count; ++i) {
    restarts->push_back(fs::LoadLE<uint32_t>(block.data() + entriesEnd + 4 * i));
  }
  Bytes bytes(block.substr(0, entriesEnd));
  size_t entries = 0;
  std::string key, next;
  while (bytes.left() > 0) {
    const auto offset = static_cast<uint32_t>(bytes.at());
    uint32_t shared, unshared, valueLength;
    std::string_view tail, value;
    // A key is stored as the length it shares with the key before it and the rest: after "apple",
    // shared 3 and tail "ly" make "apply". The first entry has no key before it, so it can share
    // nothing.
    if (!bytes.Varint(&shared) || !bytes.Varint(&unshared) || !bytes.Varint(&valueLength) ||
        shared > key.size() || !bytes.Take(unshared, &tail) || !bytes.Take(valueLength, &value)) {
      return Damaged();
    }
    const bool restart = entries % kRestartEvery == 0;
    const size_t point = entries / kRestartEvery;
    if (restart && (shared != 0 || point >= count || (*restarts)[point] != offset)) {
      return Damaged();
    }
    next.assign(key, 0, shared);
    next.append(tail);
    // Keys must strictly ascend, so a duplicate is refused too. The binary search over the index
    // relies on this.
    if (entries > 0 && next <= key) return Damaged();
    key.swap(next);
    ++entries;
    // The visitor runs before the rest of the block is checked, so it may have seen entries of a
    // block that then turns out damaged.
    VORN_TRY(visit(std::string_view(key), value));
  }
  // Rounds up: 11 entries need (11 + 4) / 5 = 3 points, for entries 0, 5 and 10. An empty block
  // still carries one.
  const size_t points = entries == 0 ? 1 : (entries + kRestartEvery - 1) / kRestartEvery;
  if (points != count) return Damaged();
  return Status::Ok();
}

const fs::SpillMapEntry_FamilyEntry* FamilyOf(const fs::SpillMapEntry& entry, int32_t id) {
  for (const auto& family : entry.familyentries()) {
    if (family.familyid() == id) return &family;
  }
  return nullptr;
}

bool Within(const SegmentFile& file, uint64_t offset, uint64_t length) {
  // The first test must come first, as it keeps the subtraction from wrapping; offset + length
  // could itself overflow.
  return offset <= file.size() && length <= file.size() - offset;
}

// A value in its family's data, whose place is checked whether or not its bytes are wanted.
Status ReadRegionValue(const SegmentFile& file, const fs::SpillMapEntry& entry, uint32_t length,
                       SegmentValues wanted, SegmentValue* value) {
  const auto* family = FamilyOf(entry, value->familyId);
  // The value's offset counts from the start of its family's data. The zero for an unknown family
  // is never used, as the next test refuses it.
  const uint64_t offset = uint64_t{family == nullptr ? 0 : family->dataoffset()} + value->offset;
  if (family == nullptr || uint64_t{value->offset} + length > family->datalength() ||
      !Within(file, offset, length)) {
    return Damaged();
  }
  if (wanted == SegmentValues::kPlacesOnly) return Status::Ok();
  std::string scratch;
  std::string_view bytes;
  if (!file.Read(offset, length, scratch, &bytes)) return Damaged();
  // A fetch may fill the scratch string or point at bytes held elsewhere. The first can be moved
  // into the value without a copy; the second must be copied, as the value owns its bytes.
  if (bytes.data() == scratch.data()) {
    value->bytes = std::move(scratch);
  } else {
    value->bytes.assign(bytes);
  }
  return Status::Ok();
}

Status DecodePackedEntry(const SegmentFile& file, const fs::SpillMapEntry& entry,
                         std::string_view keyEntry, SegmentValues wanted, SegmentRow* row) {
  Bytes bytes(keyEntry);
  uint32_t head;
  if (keyEntry.size() < 16 || !bytes.Word(&head)) return Damaged();
  // The head packs two 10-bit numbers, the count of values and the length of the inline area, and
  // its upper 12 bits must be zero. 0x1402 means 2 values and 5 inline bytes, so the entry needs
  // at least 4 + 24 + 5 = 33 bytes.
  const uint32_t n = head & 0x3FF;
  const uint32_t inlineLength = (head >> 10) & 0x3FF;
  if ((head >> 20) != 0 || keyEntry.size() < 4 + uint64_t{kTriple} * n + inlineLength) {
    return Damaged();
  }
  // The triples, checked above to lie within the entry: each value's length is its third word.
  const char* const triples = keyEntry.data() + 4;
  // The loops below index the values from 0, so the row must come in with none.
  row->values.reserve(row->values.size() + n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w, offset, length;
    // These reads and the Take of the inline area go unchecked because the size test above covers
    // them all.
    bytes.Word(&w);
    bytes.Word(&offset);
    bytes.Word(&length);
    // The first word holds the family id in its low 30 bits and two flags above: 0xC0000005 is
    // family 5, inline, with a row index.
    row->values.push_back({.familyId = static_cast<int32_t>(w & 0x3FFFFFFF),
                           .isInline = (w >> 31) != 0,
                           .hasRowIndex = ((w >> 30) & 1) != 0,
                           .offset = offset});
  }
  const auto lengthOf = [&](uint32_t i) {
    return fs::LoadLE<uint32_t>(triples + size_t{kTriple} * i + 8);
  };
  std::string_view inlineArea;
  bytes.Take(inlineLength, &inlineArea);
  for (uint32_t i = 0; i < n; ++i) {
    SegmentValue& value = row->values[i];
    if (value.isInline) {
      // Checked even when only places are wanted, and summed in 64 bits so that offset and length
      // cannot wrap.
      if (uint64_t{value.offset} + lengthOf(i) > inlineLength) return Damaged();
      if (wanted == SegmentValues::kBytes) {
        value.bytes.assign(inlineArea.substr(value.offset, lengthOf(i)));
      }
    } else {
      VORN_TRY(ReadRegionValue(file, entry, lengthOf(i), wanted, &value));
    }
  }
  // A section is the sizes of the values that it has a piece of, then those pieces.
  auto section = [&](bool (*wanted)(const SegmentValue&), std::string SegmentValue::*into) {
    // Sizes 3 and 0 take 8 bytes of sizes and then 3 of pieces, leaving the second value an empty
    // piece. Here `wanted` is the section's own test, not the mode of the read: pieces are copied
    // in either mode.
    const auto count = static_cast<size_t>(std::ranges::count_if(row->values, wanted));
    std::string_view sizes;
    if (!bytes.Take(4 * count, &sizes)) return false;
    size_t next = 0;
    for (SegmentValue& value : row->values) {
      std::string_view piece;
      if (!wanted(value)) continue;
      if (!bytes.Take(fs::LoadLE<uint32_t>(sizes.data() + 4 * next++), &piece)) return false;
      (value.*into).assign(piece);
    }
    return true;
  };
  if (!section([](const SegmentValue& v) { return v.hasRowIndex; }, &SegmentValue::rowIndex)) {
    return Damaged();
  }
  // The row metadata may be absent, but once any byte is left it must have a piece for each value
  // and end exactly with the entry.
  if (bytes.left() > 0 &&
      (!section([](const SegmentValue&) { return true; }, &SegmentValue::rowMeta) ||
       bytes.left() > 0)) {
    return Damaged();
  }
  return Status::Ok();
}

// The same row from a serialized message instead of packed words, under the same bounds. It leaves
// row indexes and metadata unset.
Status DecodeMessageEntry(const SegmentFile& file, const fs::SpillMapEntry& entry,
                          std::string_view keyEntry, SegmentValues wanted, SegmentRow* row) {
  fs::SpillKeyEntry message;
  if (!message.ParseFromArray(keyEntry.data(), static_cast<int>(keyEntry.size()))) {
    return Damaged();
  }
  for (const auto& value : message.familyvalues()) {
    SegmentValue decoded{
        .familyId = value.familyid(), .isInline = value.isinline(), .offset = value.valueoffset()};
    if (decoded.isInline) {
      if (uint64_t{decoded.offset} + value.valuelength() > message.inlinevalue().size()) {
        return Damaged();
      }
      if (wanted == SegmentValues::kBytes) {
        decoded.bytes = message.inlinevalue().substr(decoded.offset, value.valuelength());
      }
    } else {
      VORN_TRY(ReadRegionValue(file, entry, value.valuelength(), wanted, &decoded));
    }
    row->values.push_back(std::move(decoded));
  }
  return Status::Ok();
}

}  // namespace

// Keeps only a view, so the bytes must outlive this object. Read checks the range before it calls
// the fetch, so substr never starts past the end.
SegmentFile::SegmentFile(std::string_view bytes)
    : size_(bytes.size()),
      fetch_([bytes](uint64_t offset, uint64_t length, std::string&, std::string_view* out) {
        *out = bytes.substr(offset, length);
        return true;
      }) {}

// The result may point into `scratch`, which must then live and stay unchanged as long as `out` is
// used.
bool SegmentFile::Read(uint64_t offset, uint64_t length, std::string& scratch,
                       std::string_view* out) const {
  if (!Within(*this, offset, length)) return false;
  return fetch_(offset, length, scratch, out);
}

Result<SegmentLayout> ReadSegmentLayout(const SegmentFile& file) {
  SegmentLayout layout;
  std::string headerScratch;
  std::string_view headerBytes;
  // A file shorter than the header is read as far as it goes and then fails on a missing word.
  if (!file.Read(0, std::min<uint64_t>(kHeaderBytes, file.size()), headerScratch, &headerBytes)) {
    return Damaged();
  }
  Bytes header(headerBytes);
  uint32_t magic;
  if (!header.Word(&magic) || magic != kMagic || !header.Word(&layout.keyIndexLength) ||
      !header.Word(&layout.thirdWord)) {
    return Damaged();
  }
  // The low byte is the spill number and the next 16 bits the length of the map entry: 0x00012C03
  // gives 3 and 300.
  layout.spillNumber = layout.thirdWord & 0xFF;
  layout.entryLength = (layout.thirdWord >> 8) & 0xFFFF;
  std::string storedScratch;
  std::string_view stored;
  if (layout.entryLength > kEntryRoom ||
      !file.Read(uint64_t{kHeaderBytes} + layout.keyIndexLength, layout.entryLength, storedScratch,
                 &stored) ||
      !layout.entry.ParseFromArray(stored.data(), static_cast<int>(stored.size())) ||
      !layout.entry.has_fid()) {
    return Damaged();
  }
  const fs::SpillMapEntry& entry = layout.entry;
  std::string indexScratch;
  std::string_view indexBlock;
  layout.indexBlockOffset = entry.keyindexoffset();
  layout.dataRegionOffset = layout.indexBlockOffset + entry.indexblocksize();
  // The index block must follow the header directly and fit in the key index, or the subtraction
  // for dataLength would wrap. With a key index of 5000 bytes and an index block of 200, data
  // blocks start at 212 and span 4800.
  if (entry.keyindexoffset() != kHeaderBytes || entry.keyindexlength() != layout.keyIndexLength ||
      entry.indexblocksize() > entry.keyindexlength() ||
      !file.Read(layout.indexBlockOffset, entry.indexblocksize(), indexScratch, &indexBlock)) {
    return Damaged();
  }
  const uint64_t dataLength = entry.keyindexlength() - entry.indexblocksize();
  VORN_TRY(ParseBlock(
      indexBlock, &layout.indexRestarts,
      [&](std::string_view key, std::string_view value) -> Status {
        if (value.size() != 8) return Damaged();
        SegmentIndexEntry handle{.key = std::string(key),
                                 .blockOffset = fs::LoadLE<uint32_t>(value.data()),
                                 .blockSize = fs::LoadLE<uint32_t>(value.data() + 4)};
        // Block offsets count from the start of the data region, not of the file.
        if (handle.blockSize == 0 || uint64_t{handle.blockOffset} + handle.blockSize > dataLength) {
          return Damaged();
        }
        layout.index.push_back(std::move(handle));
        return Status::Ok();
      }));
  // The filter lies either in the file at a place of its own or within the map entry. If it is
  // empty, SegmentMayContain rules out no key.
  if (entry.has_bloomsize()) {
    std::string bitsScratch;
    std::string_view bits;
    if (!file.Read(entry.bloomoffset(), entry.bloomsize(), bitsScratch, &bits)) return Damaged();
    layout.bloom.assign(bits);
  } else {
    layout.bloom = entry.bloomfilter();
  }
  return layout;
}

Status ForEachSegmentRow(const SegmentFile& file, const SegmentLayout& layout, size_t block,
                         SegmentValues values, std::vector<uint32_t>* restarts,
                         const std::function<Status(SegmentRow&)>& visit) {
  if (block >= layout.index.size()) return Status(EINVAL);
  const SegmentIndexEntry& handle = layout.index[block];
  std::string scratch;
  std::string_view bytes;
  if (!file.Read(layout.dataRegionOffset + handle.blockOffset, handle.blockSize, scratch, &bytes)) {
    return Damaged();
  }
  // One row is reused for all entries, so a visitor that wants to keep it must move or copy it.
  // Moving is fine, since the key is assigned and the values cleared before each decode.
  SegmentRow row;
  return ParseBlock(bytes, restarts, [&](std::string_view key, std::string_view entry) -> Status {
    // An index key bounds its block from above. A row beyond it would be missed by lookups, which
    // go to the next block for such a key.
    if (key > handle.key) return Damaged();
    row.key.assign(key);
    if (values == SegmentValues::kBytes) row.keyEntry.assign(entry);
    row.values.clear();
    // Format version 0 stores entries as messages, any other as packed words.
    VORN_TRY(layout.entry.fmtversion() == 0
                 ? DecodeMessageEntry(file, layout.entry, entry, values, &row)
                 : DecodePackedEntry(file, layout.entry, entry, values, &row));
    return visit(row);
  });
}

Result<SegmentBlock> ReadSegmentBlock(const SegmentFile& file, const SegmentLayout& layout,
                                      size_t block, SegmentValues values) {
  SegmentBlock result;
  VORN_TRY(ForEachSegmentRow(file, layout, block, values, &result.restarts, [&](SegmentRow& row) {
    result.rows.push_back(std::move(row));
    return Status::Ok();
  }));
  return result;
}

Result<std::vector<SegmentRow>> ReadSegmentRows(const SegmentFile& file,
                                                const SegmentLayout& layout) {
  std::vector<SegmentRow> rows;
  for (size_t block = 0; block < layout.index.size(); ++block) {
    VORN_ASSIGN(SegmentBlock read, ReadSegmentBlock(file, layout, block));
    // ParseBlock checks order only within a block; this extends it across blocks, passing over
    // empty ones.
    if (!rows.empty() && !read.rows.empty() && read.rows.front().key <= rows.back().key) {
      return Damaged();
    }
    for (SegmentRow& row : read.rows) rows.push_back(std::move(row));
  }
  return rows;
}

size_t SegmentBlockFor(const SegmentLayout& layout, std::string_view key) {
  // Finds the first block whose index key is not below `key`. With index keys "f" and "m", "f"
  // gives 0, "g" gives 1 and "z" gives 2, the number of blocks, meaning that no block can hold it.
  const auto found = std::ranges::lower_bound(
      layout.index, key, std::less<>(),
      [](const SegmentIndexEntry& entry) -> std::string_view { return entry.key; });
  return static_cast<size_t>(found - layout.index.begin());
}

// A key that is not there gives an empty optional, not an error. The Bloom filter is not
// consulted, and the whole block is decoded with its values before the search.
Result<std::optional<SegmentRow>> FindSegmentRow(const SegmentFile& file,
                                                 const SegmentLayout& layout,
                                                 std::string_view key) {
  const size_t found = SegmentBlockFor(layout, key);
  if (found == layout.index.size()) return std::optional<SegmentRow>();
  VORN_ASSIGN(SegmentBlock block, ReadSegmentBlock(file, layout, found));
  for (SegmentRow& row : block.rows) {
    if (row.key == key) return std::optional<SegmentRow>(std::move(row));
  }
  return std::optional<SegmentRow>();
}

int SegmentBloomProbes(const SegmentLayout& layout) {
  // About ln 2 times the bits per key, the count at which a Bloom filter errs least, cut to a
  // whole number: 10 bits give 6 probes. The clamp keeps at least one when the product is below 1.
  const int probes = static_cast<int>(layout.entry.bloombitsperkey() * 0.69);
  return std::clamp(probes, 1, 30);
}

bool SegmentMayContain(const SegmentLayout& layout, std::string_view key) {
  // Also keeps the modulo below from dividing by zero.
  if (layout.bloom.empty()) return true;
  const uint64_t bits = 8 * uint64_t{layout.bloom.size()};
  uint64_t h = fs::MurmurHash64A(key, kBloomSeed);
  char word[8];
  // A fixed byte order makes the second hash, and so the probed bits, the same on every machine.
  fs::StoreLE(word, h);
  const uint64_t step = fs::MurmurHash64A({word, sizeof(word)}, kBloomSeed);
  // Each probe adds the same step, with harmless wraparound in 64 bits. Bit 19 is bit 3 of byte 2.
  // One clear bit settles that the key is absent, while all set means only that it may be there.
  for (int i = 0; i < SegmentBloomProbes(layout); ++i, h += step) {
    const uint64_t bit = h % bits;
    if ((static_cast<uint8_t>(layout.bloom[bit / 8]) >> (bit % 8) & 1) == 0) return false;
  }
  return true;
}

}  // namespace vorn::standin
