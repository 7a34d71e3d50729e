#pragma once

// The little-endian words and base-128 varints of segment files.

#include <cstdint>
#include <string>

namespace vorn::fs {

class FixedIOVWriter;

inline constexpr int kMaxVarint32Bytes = 5;

// Writes 1 to 5 bytes: 7 bits each, least significant first, the high bit on all but the last.
// Returns the position after them.
char* EncodeVarint32(char* dst, uint32_t v);
void EncodeFixed16(char* dst, uint16_t v);
void EncodeFixed32(char* dst, uint32_t v);

void PutVarint32(FixedIOVWriter* writer, uint32_t v);
void PutFixed16(FixedIOVWriter* writer, uint16_t v);
void PutFixed32(FixedIOVWriter* writer, uint32_t v);
void PutFixed32(std::string* out, uint32_t v);

uint32_t DecodeFixed32(const char* p);

// Reads a varint that must end before `limit`. Null when it does not, or when its fifth byte still
// has the high bit set; otherwise the position after it.
const char* GetVarint32Ptr(const char* p, const char* limit, uint32_t* out);

}  // namespace vorn::fs
