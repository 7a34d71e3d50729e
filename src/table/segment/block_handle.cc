/*
 * Stores a block's offset and then its size as little-endian 32-bit numbers and reads them back in
 * that order.
 */
#include "table/segment/block_handle.h"

#include "table/segment/coding.h"

namespace vorn::fs {

void BlockHandle::EncodeTo(std::string* out) const {
  PutFixed32(out, offset);
  PutFixed32(out, size);
}

bool BlockHandle::DecodeFrom(std::string_view input) {
  // Too short an input leaves both fields unchanged.
  if (input.size() < kEncodedLength) return false;
  offset = DecodeFixed32(input.data());
  size = DecodeFixed32(input.data() + 4);
  return true;
}

}  // namespace vorn::fs
