/*
 * Stores times as short distances from a parent time, and the row time and flags that open a root.
 * A descriptor is a flags byte with two state bits for each time, then, if at least one time is
 * explicit, a word of codes and the bytes that those codes call for. The parent is not stored, so
 * the reader must supply the same one as the writer. Both sides walk kTimeSlots in order, which
 * fixes the layout.
 */
#include "rowfmt/doc/time_descriptor.h"

#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

constexpr size_t kAbsoluteTimeWidth = 6;
constexpr unsigned kRowUniqShift = 1;

// Time codes 1 to 3 are distances ahead of the parent, and 7 down to 5 distances behind it.
constexpr unsigned kAbsoluteTime = 4;
constexpr unsigned kTimeCodeCount = 8;
// Indexed by time code. Codes 2 and 6 both take two bytes and differ only in direction.
constexpr size_t kTimeWidths[kTimeCodeCount] = {0, 1, 2, 4, kAbsoluteTimeWidth, 4, 2, 1};

enum TimeState : unsigned { kAbsent = 0, kInherited = 1, kExplicit = 2 };

// Where each of a descriptor's times lies in the flags byte and in the codes word.
struct TimeSlot {
  TimeAndUniq TimeDescriptor::*member;
  unsigned state_shift;
  unsigned time_shift;
  unsigned uniq_shift;
};

// Each time has two bits in the flags byte and five in the codes word, three for the time and two
// for the uniquifier, so the word uses 15 bits.
constexpr TimeSlot kTimeSlots[] = {
    {&TimeDescriptor::create_time, 0, 0, 3},
    {&TimeDescriptor::update_time, 2, 5, 8},
    {&TimeDescriptor::delete_time, 4, 10, 13},
};

// Under a parent time of 1000, 1300 gets code 2 and 700 gets code 8 - 2 = 6, each with a distance
// of 300 in two bytes. A distance that needs more than four bytes makes the time absolute.
unsigned TimeCode(int64_t time, int64_t parent) {
  if (time == parent) return 0;
  const uint64_t distance = time > parent ? WrappingSub(time, parent) : WrappingSub(parent, time);
  if (distance > UINT32_MAX) return kAbsoluteTime;
  return time > parent ? WidthCode(distance) : kTimeCodeCount - WidthCode(distance);
}

// A time equal to its parent counts as inherited, because reading it back gives the parent anyway.
TimeState StateOf(TimeAndUniq time, TimeAndUniq parent, bool keep_field_times) {
  if (!time.IsValid()) return kAbsent;
  return !keep_field_times || time == kInheritedTime || time == parent ? kInherited : kExplicit;
}

bool IsExplicit(unsigned flags, const TimeSlot& slot) {
  return BitField(flags, slot.state_shift, 2) == kExplicit;
}

// Writer and reader both ask this to decide whether the codes word exists, so they must agree on
// the flags.
bool AnyExplicit(unsigned flags) {
  return std::ranges::any_of(kTimeSlots, [&](auto& slot) { return IsExplicit(flags, slot); });
}

TimeCodes CodesIn(unsigned word, const TimeSlot& slot) {
  return {BitField(word, slot.time_shift, 3), BitField(word, slot.uniq_shift, 2)};
}

}  // namespace

TimeCodes TimeCodes::Of(TimeAndUniq value, TimeAndUniq parent) {
  // Uniquifier code 0 means the same as the parent's, not zero.
  return {TimeCode(value.time, parent.time), value.uniq == parent.uniq ? 0 : WidthCode(value.uniq)};
}

void TimeCodes::Write(TimeAndUniq value, TimeAndUniq parent, RecordBytes& out) const {
  int64_t stored = value.time;
  // Distances are stored without a sign, since the code holds the direction. For code 0 the
  // distance is 0 and its width is 0 bytes.
  if (time < kAbsoluteTime) stored = WrappingSub(value.time, parent.time);
  if (time > kAbsoluteTime) stored = WrappingSub(parent.time, value.time);
  out.PutNumber(stored, kTimeWidths[time]);
  out.PutNumber(value.uniq, WidthOfCode(uniq));
}

TimeAndUniq TimeCodes::Read(ByteReader& reader, TimeAndUniq parent) const {
  // Starts from the parent's uniquifier, which stands if the code is 0. With parent time 1000,
  // code 6 and a stored 300, the time becomes 700.
  TimeAndUniq value = {static_cast<int64_t>(reader.ReadNumber(kTimeWidths[time])), parent.uniq};
  if (time < kAbsoluteTime) value.time = WrappingAdd(parent.time, value.time);
  if (time > kAbsoluteTime) value.time = WrappingSub(parent.time, value.time);
  if (uniq != 0) value.uniq = reader.ReadNumber(WidthOfCode(uniq));
  return value;
}

Status TimeDescriptor::RowColSerialize(TimeAndUniq parent, bool keep_field_times,
                                       RecordBytes& out) const {
  unsigned flags = 0;
  unsigned word = 0;
  for (const TimeSlot& slot : kTimeSlots) {
    flags |= StateOf(this->*slot.member, parent, keep_field_times) << slot.state_shift;
    if (!IsExplicit(flags, slot)) continue;
    const TimeCodes codes = TimeCodes::Of(this->*slot.member, parent);
    word |= codes.time << slot.time_shift | codes.uniq << slot.uniq_shift;
  }
  out.PutByte(flags);
  if (!AnyExplicit(flags)) return Status::Ok();
  // The flags byte is already in `out` when this fails.
  if (!parent.IsValid()) return Status(EINVAL);

  // A time that is not explicit has the codes 0, which take no bytes.
  out.PutNumber(word, sizeof(uint16_t));
  for (const TimeSlot& slot : kTimeSlots) {
    CodesIn(word, slot).Write(this->*slot.member, parent, out);
  }
  return Status::Ok();
}

void TimeDescriptor::ParseFromRowCol(ByteReader& reader, TimeAndUniq parent) {
  const unsigned flags = reader.Read<uint8_t>();
  unsigned word = 0;
  if (AnyExplicit(flags)) {
    // Parsing goes on after the rejection, so the times mean nothing until the caller has checked
    // the reader.
    if (!parent.IsValid()) reader.Reject();
    word = reader.Read<uint16_t>();
  }

  for (const TimeSlot& slot : kTimeSlots) {
    TimeAndUniq& time = this->*slot.member;
    const unsigned state = BitField(flags, slot.state_shift, 2);
    if (state == kAbsent) time = {};
    // Without a valid parent the time stays kInheritedTime, which still counts as present.
    if (state == kInherited) time = ResolveTime(kInheritedTime, parent);
    if (state == kExplicit) time = CodesIn(word, slot).Read(reader, parent);
  }
}

void RootTimeDescriptor::RowColSerialize(RecordBytes& out) const {
  // A row time has no parent, so code 0 here means that the uniquifier is 0.
  const unsigned uniq_code = row_time.uniq == 0 ? 0 : WidthCode(row_time.uniq);
  unsigned flags = uniq_code << kRowUniqShift | (reserved_bits & kReserved);
  if (row_time.time != 0) flags |= kHasRowTime;
  if (has_deletes) flags |= kHasDeletes;
  if (compressed) flags |= kCompressed;

  out.PutByte(flags);
  if (row_time.time != 0) out.PutNumber(row_time.time, kAbsoluteTimeWidth);
  out.PutNumber(row_time.uniq, WidthOfCode(uniq_code));
}

void RootTimeDescriptor::ParseFromRowCol(ByteReader& reader) {
  const auto flags = reader.Read<uint8_t>();
  has_deletes = flags & kHasDeletes;
  compressed = flags & kCompressed;
  // Kept in their own bit positions, so that RowColSerialize writes them back unchanged.
  reserved_bits = flags & kReserved;

  if (flags & kHasRowTime) row_time.time = reader.ReadNumber(kAbsoluteTimeWidth);
  const unsigned uniq_code = BitField(flags, kRowUniqShift, 2);
  if (uniq_code != 0) row_time.uniq = reader.ReadNumber(WidthOfCode(uniq_code));
}

}  // namespace vorn::fs
