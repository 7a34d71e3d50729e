#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

// One key of a settings file.
struct Property {
  // Both compare without regard to case.
  bool Is(std::string_view key) const;
  bool ValueIs(std::string_view text) const;

  bool HasText() const { return value && !value->empty(); }

  // The value's leading decimal number; text that is no number counts as 0.
  int64_t Number() const;

  std::string name;
  std::optional<std::string> value;
};

// The properties of a core-site.xml, in file order; none if the document does not load.
std::vector<Property> ReadCoreSite(const std::string& path);

}  // namespace vorn::fs
