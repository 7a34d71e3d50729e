#include "standin/net/slice.h"

namespace vorn::standin {

size_t SizeOf(const Payload& payload) {
  size_t size = 0;
  for (const Slice& slice : payload) {
    size += slice.size();
  }
  return size;
}

std::string Join(const Payload& payload) {
  std::string joined;
  joined.reserve(SizeOf(payload));
  for (const Slice& slice : payload) {
    joined += slice.view();
  }
  return joined;
}

}  // namespace vorn::standin
