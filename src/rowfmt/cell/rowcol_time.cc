/*
 * Packs the time of a cell version into a descriptor byte and up to three fields, reads it back,
 * and orders versions. The descriptor holds the entry code in bits 4 and 5, the cell code in bits
 * 2 and 3 and the uniquifier code in bits 0 and 1; each code picks a width from its table. Times
 * are mostly kept as distances from a base, so DecodeFrom needs the base that Encode was given.
 */
#include "rowfmt/cell/rowcol_time.h"

#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

// Field widths by the two-bit codes of the descriptor byte.
constexpr size_t EntryTSSz[] = {0, 0, 4, 8};
// Code 1 differs between the tables: an entry time with it equals the base and takes no bytes,
// while a cell time stores a 16-bit distance.
constexpr size_t CellTSSz[] = {0, 2, 4, 8};
constexpr size_t MSUniqSz[] = {0, 1, 2, 4};

constexpr unsigned kEntryShift = 4;
constexpr unsigned kCellShift = 2;

constexpr unsigned kImplied = 0;  // No entry time, or a cell time equal to the entry time.
constexpr unsigned kNearBase = 1;
constexpr unsigned kFarFromBase = 2;
constexpr unsigned kAbsolute = 3;

struct Codes {
  unsigned entry;
  unsigned cell;
  unsigned uniq;
};

Codes CodesOf(uint8_t descriptor) {
  return {BitField(descriptor, kEntryShift, 2), BitField(descriptor, kCellShift, 2),
          BitField(descriptor, 0, 2)};
}

unsigned FarCode(int64_t distance) {
  return std::in_range<int32_t>(distance) ? kFarFromBase : kAbsolute;
}

unsigned EntryCode(const RowColTime& time, int64_t base) {
  if (time.entry_time == 0) return kImplied;
  // The subtraction wraps, and so does the one in ReadTimeField, so a difference that overflows
  // still decodes to the original time.
  return time.entry_time == base ? kNearBase : FarCode(WrappingSub(base, time.entry_time));
}

unsigned CellCode(const RowColTime& time, int64_t base) {
  if (time.cell_time == time.entry_time) return kImplied;
  const int64_t distance = WrappingSub(base, time.cell_time);
  return std::in_range<int16_t>(distance) ? kNearBase : FarCode(distance);
}

int64_t StoredNumber(int64_t time, int64_t base, unsigned code) {
  return code == kAbsolute ? time : WrappingSub(base, time);
}

int64_t ReadTimeField(ByteReader& reader, int64_t base, size_t width) {
  switch (width) {
    case sizeof(int16_t):
      return WrappingSub(base, reader.Read<int16_t>());
    case sizeof(int32_t):
      return WrappingSub(base, reader.Read<int32_t>());
    case sizeof(int64_t):
      return reader.Read<int64_t>();
    // Width 0 gets here only for an entry time equal to the base, as DecodeFrom handles implied
    // times itself.
    default:
      return base;
  }
}

}  // namespace

size_t RowColTime::ByteSize(uint8_t descriptor) {
  const Codes codes = CodesOf(descriptor);
  return EntryTSSz[codes.entry] + CellTSSz[codes.cell] + MSUniqSz[codes.uniq];
}

RowColTime RowColTime::DecodeFrom(int64_t base, ByteReader& reader, int32_t input_rank) {
  const Codes codes = CodesOf(reader.Read<uint8_t>());
  RowColTime time{.input_rank = input_rank, .is_set = true};
  if (codes.entry != kImplied) {
    time.entry_time = ReadTimeField(reader, base, EntryTSSz[codes.entry]);
  }
  time.cell_time =
      codes.cell == kImplied ? time.entry_time : ReadTimeField(reader, base, CellTSSz[codes.cell]);
  time.uniq = reader.ReadNumber(MSUniqSz[codes.uniq]);
  return time;
}

RecordBytes RowColTime::Encode(int64_t base) const {
  // With base 1000, entry time 1000, cell time 990 and no uniquifier, the codes are 1, 1 and 0.
  // The descriptor is 0x14, the entry time takes no bytes and the distance 10 takes two, three
  // bytes in all.
  const Codes codes{EntryCode(*this, base), CellCode(*this, base), uniq == 0 ? 0 : WidthCode(uniq)};
  RecordBytes bytes;
  bytes.PutByte(codes.entry << kEntryShift | codes.cell << kCellShift | codes.uniq);
  bytes.PutNumber(StoredNumber(entry_time, base, codes.entry), EntryTSSz[codes.entry]);
  bytes.PutNumber(StoredNumber(cell_time, base, codes.cell), CellTSSz[codes.cell]);
  bytes.PutNumber(uniq, MSUniqSz[codes.uniq]);
  return bytes;
}

int CompareWrites(const RowColTime& a, const RowColTime& b) {
  if (EntryTimesKnown(a, b)) return ThreeWay(a.WriteOrder(), b.WriteOrder());
  // Ranks are negated input indexes, so the input with the lower index counts as the later write:
  // rank 0 beats rank -2.
  return ThreeWay(a.input_rank, b.input_rank);
}

int CompareVersions(const RowColTime& a, const RowColTime& b) {
  return a.cell_time != b.cell_time ? ThreeWay(a.cell_time, b.cell_time) : CompareWrites(a, b);
}

}  // namespace vorn::fs
