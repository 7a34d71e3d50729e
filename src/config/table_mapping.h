#pragma once

#include <regex.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

// The class name by which "hbase.mappingrule.impl" asks for these rules.
inline constexpr char kBuiltinMappingRules[] = "com.vorn.fs.VornTableMappingRules";

// Turns short table names into paths, by rules such as "mytab.*:/apps/tables/,*:/user/tables".
// A pattern is a POSIX extended expression that may match anywhere in the name; "*" is the default
// rule. Immutable once built.
class VornTableMappingRules {
 public:
  // Rules that are malformed, or that an earlier one shadows, are logged and dropped.
  explicit VornTableMappingRules(std::string_view text);

  std::optional<std::string> getTablePath(std::string_view tableName) const;

  void dumpAllRules() const;

 private:
  struct FreeRegex {
    void operator()(regex_t* regex) const;
  };

  struct Rule {
    bool Matches(const std::string& name) const;
    void print() const;

    std::string pattern;
    std::string path;
    std::unique_ptr<regex_t, FreeRegex> compiled;
  };

  void AddRule(const std::string& pattern, const std::string& path);
  bool IsShadowed(const std::string& pattern) const;

  std::vector<Rule> rules_;
  std::optional<std::string> defaultPath_;
};

}  // namespace vorn::fs
