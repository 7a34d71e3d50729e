#include "rpc/wire/input_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorn::fs {
namespace {

// Enough for a reply with a page of data. No more than this of a payload is ever copied.
constexpr size_t kReadAhead = 8 << 10;

}  // namespace

iovec InputBuffer::Room() {
  const std::string_view kept = bytes();
  const size_t capacity = std::max({kReadAhead, wanted_, kept.size() + 1});

  std::unique_ptr<char[]> old_storage;
  if (capacity != capacity_) {
    old_storage = std::exchange(storage_, std::make_unique_for_overwrite<char[]>(capacity));
    capacity_ = capacity;
  }
  if (!kept.empty() && kept.data() != storage_.get()) {
    std::memmove(storage_.get(), kept.data(), kept.size());
  }
  begin_ = 0;
  end_ = kept.size();
  return {storage_.get() + end_, capacity_ - end_};
}

}  // namespace vorn::fs
