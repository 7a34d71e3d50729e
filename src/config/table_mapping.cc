#include "config/table_mapping.h"

#include "base/strings.h"
#include "base/trace.h"

namespace vorn::fs {

VornTableMappingRules::VornTableMappingRules(std::string_view text) {
  for (const std::string_view rule : Tokenize(text, ",")) {
    const std::vector<std::string_view> fields = Tokenize(rule, ":");
    if (fields.size() != 2) {
      VORN_ERROR(LibHdfsFCClusterConf, "Mapping %s is not pattern:path, ignoring", rule);
    } else if (fields[0] == "*") {
      defaultPath_ = fields[1];
    } else {
      AddRule(std::string(fields[0]), std::string(fields[1]));
    }
  }
}

void VornTableMappingRules::AddRule(const std::string& pattern, const std::string& path) {
  if (IsShadowed(pattern)) return;

  auto compiled = std::make_unique<regex_t>();
  if (regcomp(compiled.get(), pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    VORN_ERROR(LibHdfsFCClusterConf, "Error compiling regeular expression for %s", pattern);
    return;
  }
  rules_.push_back({pattern, path, std::unique_ptr<regex_t, FreeRegex>(compiled.release())});
}

bool VornTableMappingRules::IsShadowed(const std::string& pattern) const {
  bool shadowed = false;
  for (const Rule& earlier : rules_) {
    if (earlier.Matches(pattern)) {
      VORN_ERROR(LibHdfsFCClusterConf,
                 "Duplicate mapping %s found, ignoring. Original rule '%s:%s'", pattern,
                 earlier.pattern, earlier.path);
      shadowed = true;
    }
  }
  return shadowed;
}

std::optional<std::string> VornTableMappingRules::getTablePath(std::string_view tableName) const {
  const std::string name(tableName);
  for (const Rule& rule : rules_) {
    if (rule.Matches(name)) return rule.path.ends_with('/') ? rule.path + name : rule.path;
  }
  if (!defaultPath_) return std::nullopt;
  return *defaultPath_ + (defaultPath_->ends_with('/') ? "" : "/") + name;
}

void VornTableMappingRules::dumpAllRules() const {
  for (const Rule& rule : rules_) rule.print();
}

bool VornTableMappingRules::Rule::Matches(const std::string& name) const {
  return regexec(compiled.get(), name.c_str(), 0, nullptr, 0) == 0;
}

void VornTableMappingRules::Rule::print() const {
  VORN_DEBUG(LibHdfsFCClusterConf, "MappingRule: %s:%s", pattern, path);
}

void VornTableMappingRules::FreeRegex::operator()(regex_t* regex) const {
  regfree(regex);
  delete regex;
}

}  // namespace vorn::fs
