#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <optional>
#include <string_view>

namespace vorn::fs {

// A session key or a ticket's user key: always exactly as long as the cipher needs.
class RpcKey {
 public:
  static constexpr size_t kSize = 32;

  // Bytes of any other length count as no key.
  static std::optional<RpcKey> From(std::string_view bytes) {
    if (bytes.size() != kSize) {
      return std::nullopt;
    }
    RpcKey key;
    std::ranges::copy(bytes, key.bytes_.begin());
    return key;
  }

  std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }

  bool operator==(const RpcKey&) const = default;

  // Orders by unsigned bytes.
  std::strong_ordering operator<=>(const RpcKey& other) const { return bytes() <=> other.bytes(); }

 private:
  RpcKey() = default;

  std::array<char, kSize> bytes_;
};

}  // namespace vorn::fs
