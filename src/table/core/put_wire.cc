#include "table/core/put_wire.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "proto/dbserver.pb.h"

namespace vorn::fs {
namespace {

// Tags of the fields written here: the field's number and its wire type, varint (0) or
// length-delimited (2).
constexpr uint8_t Tag(int field, int type) { return static_cast<uint8_t>(field << 3 | type); }
constexpr uint8_t kRowsTag = Tag(3, 2);

size_t VarintSize(uint64_t value) {
  size_t size = 1;
  for (; value >= 0x80; value >>= 7) ++size;
  return size;
}

char* PutVarint(char* at, uint64_t value) {
  for (; value >= 0x80; value >>= 7) *at++ = static_cast<char>(value | 0x80);
  *at++ = static_cast<char>(value);
  return at;
}

// A negative int32 travels as its 64-bit sign extension, ten bytes.
uint64_t Int32Wire(int32_t value) { return static_cast<uint64_t>(int64_t{value}); }

// A varint field: its tag, then its value.
size_t FieldSize(uint64_t value) { return 1 + VarintSize(value); }

char* PutField(char* at, uint8_t tag, uint64_t value) {
  *at++ = static_cast<char>(tag);
  return PutVarint(at, value);
}

// Whether every field that `rec` holds is one that is written here.
bool WrittenHere(const CompressedRow& rec) {
  if (rec.has_aux4() || rec.largevalues_size() != 0 || rec.has_rowdeletetime() ||
      rec.internalcfindex_size() != 0 || rec.has_msirowinfo() || !rec.unknown_fields().empty()) {
    return false;
  }
  for (const FamilyValueIndex& family : rec.cfindex()) {
    if (!family.unknown_fields().empty()) return false;
  }
  return true;
}

// The most that the fields written here can take: a varint of 32 bits takes at most five bytes, of
// 64 bits ten, each with its tag; a family index at most 17, with its tag and length 19.
constexpr size_t kMostFixed = 3 * 6 + 11 + 2 + 6 + 11;
constexpr size_t kMostFamily = 19;
constexpr size_t kMostTagAndLength = 6;

size_t RecordBound(const CompressedRow& rec) {
  size_t bound = kMostFixed + rec.cfindex_size() * kMostFamily;
  if (rec.tableuuids_size() != 0) {
    for (const std::string& uuid : rec.tableuuids()) bound += kMostTagAndLength + uuid.size();
  }
  return bound;
}

// In the order of the fields' numbers, as the message library writes them.
char* PutRecord(char* at, const CompressedRow& rec) {
  if (rec.has_crc()) at = PutField(at, Tag(1, 0), rec.crc());
  if (rec.has_rowlen()) at = PutField(at, Tag(2, 0), rec.rowlen());
  if (rec.has_keylen()) at = PutField(at, Tag(3, 0), rec.keylen());
  if (rec.has_timestamp()) at = PutField(at, Tag(5, 0), rec.timestamp());
  if (rec.has_isdelete()) at = PutField(at, Tag(6, 0), rec.isdelete() ? 1 : 0);
  for (const FamilyValueIndex& family : rec.cfindex()) {
    // Under 128 bytes, so that its length takes one byte.
    *at++ = static_cast<char>(Tag(7, 2));
    char* const length = at++;
    if (family.has_cfid()) at = PutField(at, Tag(1, 0), Int32Wire(family.cfid()));
    if (family.has_cflen()) at = PutField(at, Tag(2, 0), family.cflen());
    *length = static_cast<char>(at - length - 1);
  }
  if (rec.tableuuids_size() != 0) {
    for (const std::string& uuid : rec.tableuuids()) {
      at = PutField(at, Tag(9, 2), uuid.size());
      at = std::copy(uuid.begin(), uuid.end(), at);
    }
  }
  if (rec.has_uniq()) at = PutField(at, Tag(11, 0), rec.uniq());
  if (rec.has_minsnapid()) at = PutField(at, Tag(14, 0), rec.minsnapid());
  return at;
}

}  // namespace

void AppendPutRecord(const CompressedRow& rec, std::string& out) {
  if (!WrittenHere(rec)) {
    const size_t size = rec.ByteSizeLong();
    const size_t from = out.size();
    out.resize(from + 1 + VarintSize(size) + size);
    char* const at = PutField(out.data() + from, kRowsTag, size);
    rec.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(at));
    return;
  }
  // The fields go first, behind room for the tag and the length, which then go just before them.
  char near[512];
  std::string far;
  const size_t bound = kMostTagAndLength + RecordBound(rec);
  char* const room = bound <= sizeof(near) ? near : (far.resize(bound), far.data());
  char* const fields = room + kMostTagAndLength;
  char* const end = PutRecord(fields, rec);
  const size_t size = end - fields;
  char* const start = fields - 1 - VarintSize(size);
  PutField(start, kRowsTag, size);
  out.append(start, end - start);
}

void ComposePutBody(const PutRequest& request, std::string_view rows, std::string& body) {
  // The request is written behind the room for the rows; its fields before them are moved to the
  // front, and the rows go between.
  const size_t size = request.ByteSizeLong();
  size_t head = 0;
  if (request.has_tablet()) {
    const size_t tablet = request.tablet().GetCachedSize();
    head += 1 + VarintSize(tablet) + tablet;
  }
  if (request.has_schemavn()) head += FieldSize(request.schemavn());
  body.resize(rows.size() + size);
  char* const start = body.data();
  request.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(start + rows.size()));
  std::memmove(start, start + rows.size(), head);
  std::memcpy(start + head, rows.data(), rows.size());
}

}  // namespace vorn::fs
