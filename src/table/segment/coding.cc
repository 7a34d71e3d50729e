/*
 * Writes fixed-width numbers and varints to a buffer, a string or an iovec writer, and reads
 * 32-bit ones back. A varint holds seven bits a byte, lowest first, with the top bit set on all
 * but the last byte.
 */
#include "table/segment/coding.h"

#include "base/byte_order.h"
#include "table/segment/fixed_iov_writer.h"

namespace vorn::fs {

// 300 becomes 0xAC 0x02: the low seven bits 0x2C with the top bit set, then 300 >> 7 = 2. Returns
// the end of what it wrote; dst needs room for up to five bytes.
char* EncodeVarint32(char* dst, uint32_t v) {
  constexpr uint32_t kMore = 0x80;
  auto* out = reinterpret_cast<uint8_t*>(dst);
  while (v >= kMore) {
    *out++ = static_cast<uint8_t>(v | kMore);
    v >>= 7;
  }
  *out++ = static_cast<uint8_t>(v);
  return reinterpret_cast<char*>(out);
}

void EncodeFixed16(char* dst, uint16_t v) { StoreLE(dst, v); }
void EncodeFixed32(char* dst, uint32_t v) { StoreLE(dst, v); }

void PutVarint32(FixedIOVWriter* writer, uint32_t v) {
  char bytes[kMaxVarint32Bytes];
  writer->CopyIn(bytes, EncodeVarint32(bytes, v) - bytes);
}

void PutFixed16(FixedIOVWriter* writer, uint16_t v) { writer->CopyIn(&v, sizeof(v)); }
void PutFixed32(FixedIOVWriter* writer, uint32_t v) { writer->CopyIn(&v, sizeof(v)); }
void PutFixed32(std::string* out, uint32_t v) { AppendLE(out, v); }

uint32_t DecodeFixed32(const char* p) { return LoadLE<uint32_t>(p); }

const char* GetVarint32Ptr(const char* p, const char* limit, uint32_t* out) {
  uint32_t result = 0;
  for (int shift = 0; shift < 7 * kMaxVarint32Bytes && p < limit; shift += 7) {
    const auto byte = static_cast<uint8_t>(*p++);
    result |= static_cast<uint32_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *out = result;
      return p;
    }
  }
  // The input ended or ran too long without a last byte; the output is left unset.
  return nullptr;
}

}  // namespace vorn::fs
