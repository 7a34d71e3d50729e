#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::standin {

// Immutable bytes together with a share in whatever owns them. Copying a slice copies no bytes, so
// a block can go from the socket into a file, and from there to a socket again, untouched.
class Slice {
 public:
  Slice() = default;

  Slice(std::shared_ptr<const void> owner, std::string_view bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  explicit Slice(std::string bytes) {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    bytes_ = *owned;
    owner_ = std::move(owned);
  }

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

  // At most `length` bytes from `offset` on, which must not lie beyond the end.
  Slice Sub(size_t offset, size_t length = std::string_view::npos) const {
    return Slice(owner_, bytes_.substr(offset, length));
  }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view bytes_;
};

// Slices that travel back to back.
using Payload = std::vector<Slice>;

size_t SizeOf(const Payload& payload);
std::string Join(const Payload& payload);

}  // namespace vorn::standin
