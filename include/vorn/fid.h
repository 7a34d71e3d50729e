#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/export.h"

namespace vorn::fs {

class FidMsg;

// A file id: the container, the inode number within it, and the uniquifier that tells successive
// uses of that number apart.
struct VORN_EXPORT Fid {
  static Fid From(const FidMsg& message);

  // The root directory of the volume whose root container is `cid`.
  static constexpr Fid VolumeRoot(uint32_t cid) { return {cid, 16, 2}; }

  // Reads exactly what ToString writes.
  static std::optional<Fid> Parse(std::string_view text);

  void CopyTo(FidMsg* message) const;
  FidMsg ToMsg() const;

  // "cid.cinum.uniq".
  std::string ToString() const;

  auto operator<=>(const Fid&) const = default;

  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
};

}  // namespace vorn::fs

template <>
struct std::hash<vorn::fs::Fid> {
  size_t operator()(const vorn::fs::Fid& fid) const noexcept {
    constexpr uint64_t kOddMultiplier = 0x9e3779b97f4a7c15;
    const uint64_t inode = uint64_t{fid.cid} << 32 | fid.cinum;
    const uint64_t mixed = (inode * kOddMultiplier + fid.uniq) * kOddMultiplier;
    return mixed ^ (mixed >> 32);
  }
};
