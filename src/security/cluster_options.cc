/*
 * Stores the options of each cluster as text and checks them against one table of names, types and
 * defaults. A setter finds the table row for the key, looks for an earlier record under the mutex,
 * and then stores, accepts a repeat or refuses. The readers take the stored text or else the
 * default, and the numeric ones convert it on each call. Every reader first requires the parsing
 * flag, which setting an option also raises.
 */
#include "security/cluster_options.h"

#include "base/strings.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

constexpr int MAX_PORT_NO = 65535;

enum class ValueType { boolType, intType, stringType };

// The default is text like a stored value and passes through the same conversion, so it has to be
// valid for its type.
struct Option {
  std::string_view name;
  ValueType type;
  std::string_view default_value;
  bool overridable = false;
};

// The rows of ClusterOptionTable.
enum OptionKey {
  kSecure,
  kCldbHttpsPort,
  kKerberosEnable,
  kDisableReplayDetection,
  kCldbPrincipal,
  kIpv6Support,
  // Stays last, because it gives the table its size and ends the search in KeyNamed.
  OpMaxKeyType,
};

// Rows stand in the order of OptionKey, as the enumerators are used as indexes. A row out of place
// would give an option the type and default of another.
constexpr Option ClusterOptionTable[OpMaxKeyType] = {
    {"secure", ValueType::boolType, "true"},
    {"cldbHttpsPort", ValueType::intType, "7443"},
    {"kerberosEnable", ValueType::boolType, "false"},
    {"disableReplayDetection", ValueType::boolType, "false"},
    {"cldbPrincipal", ValueType::stringType, ""},
    {"IPv6Support", ValueType::boolType, "false", /*overridable=*/true},
};

// The row number, not the spelling, becomes part of the map key, so "SECURE" and "secure" share
// one record.
std::optional<int> KeyNamed(std::string_view name) {
  for (int key = 0; key < OpMaxKeyType; ++key) {
    if (EqualsIgnoreCase(name, ClusterOptionTable[key].name)) return key;
  }
  return std::nullopt;
}

// -1 for a value that is not valid, and for any string.
int ConvertValueToInt(int key, std::string_view value) {
  switch (ClusterOptionTable[key].type) {
    case ValueType::boolType:
      if (EqualsIgnoreCase(value, "true")) return 1;
      return EqualsIgnoreCase(value, "false") ? 0 : -1;
    case ValueType::intType: {
      const int port = Atoi(value);
      // Both ends are included: 0 and 65535 are accepted, while 65536 gives -1.
      return port >= 0 && port <= MAX_PORT_NO ? port : -1;
    }
    case ValueType::stringType:
      break;
  }
  return -1;
}

bool IsValidValue(int key, std::string_view value) {
  // Strings are let through before the conversion, which would give -1 for each of them.
  return ClusterOptionTable[key].type == ValueType::stringType ||
         ConvertValueToInt(key, value) >= 0;
}

// One assignment, as the messages name it.
struct Assignment {
  Status RefuseAsInvalid() const {
    SecurityError("Invalid Option %s=%s for cluster: %s\n", key, value, cluster);
    return Status(EINVAL);
  }

  Status AcceptOnlyIfRepeats(std::string_view stored) const {
    // Compares text, not meaning: with "7443" stored, "7443" is a repeat, but "07443" counts as a
    // change and is refused.
    if (EqualsIgnoreCase(value, stored)) {
      SecurityInfo("Success: record found, the value already set is the same\n");
      return Status::Ok();
    }
    SecurityError("Invalid Option, record already found, cannot override %s=%s for cluster: %s\n",
                  key, value, cluster);
    return Status(EINVAL);
  }

  std::string_view cluster;
  std::string_view key;
  std::string_view value;
};

}  // namespace

Status VornClusterOptions::ParseClusterOptions(std::string_view cluster, std::string_view option) {
  const auto halves = SplitOnce(option, '=');
  if (!halves) {
    SecurityError("Invalid Option: %s for cluster: %s\n", option, cluster);
    return Status(EINVAL);
  }
  return SetClusterOption(cluster, halves->first, halves->second);
}

Status VornClusterOptions::SetClusterOption(std::string_view cluster, std::string_view key,
                                            std::string_view value) {
  // Runs before any check, so even a refused option opens the queries.
  SetClusterConfParsingDone();
  SecurityDebug("Inside SetClusterOption, key:%s value:%s cluster:%s\n", key, value, cluster);
  const Assignment assignment{cluster, key, value};
  const std::optional<int> row = KeyNamed(key);
  if (!row) return assignment.RefuseAsInvalid();

  // Held from the lookup to the store. Otherwise two threads could both find no record and both
  // set an option that is fixed once set.
  MutexLock lock(mutex_);
  const std::optional<std::string> stored = GetRecord(cluster, *row);
  // Comes before the validity check, so any different value for a fixed option is reported as an
  // override, even a malformed one.
  if (stored && !ClusterOptionTable[*row].overridable) {
    return assignment.AcceptOnlyIfRepeats(*stored);
  }
  // Since only valid text is stored, converting a stored boolean or port later does not give -1.
  if (!IsValidValue(*row, value)) return assignment.RefuseAsInvalid();

  values_[{std::string(cluster), *row}] = value;
  // `stored` is a copy made before the assignment, so it still tells whether there was a record.
  if (stored) {
    SecurityInfo("Success: overwritten %s=%s for cluster: %s\n", key, value, cluster);
  } else {
    SecurityDebug("Success SetClusterOption, key:%s value:%s cluster:%s\n\n", key, value, cluster);
  }
  return Status::Ok();
}

std::optional<std::string> VornClusterOptions::GetRecord(std::string_view cluster, int key) const {
  SecurityDebug("Inside GetRecord, cluster:%s, key:%d\n", cluster, key);
  const auto found = values_.find({std::string(cluster), key});
  if (found == values_.end()) {
    SecurityDebug("Couldn't find a record for cluster:%s, key:%d\n", cluster, key);
    return std::nullopt;
  }
  SecurityDebug("Success: Found a record for cluster:%s, key:%d\n", cluster, key);
  // Returns a copy, which stays usable after the caller releases the mutex.
  return found->second;
}

Result<std::string> VornClusterOptions::GetClusterOption(std::string_view cluster,
                                                         std::string_view key) const {
  if (!IsParsingDone()) {
    SecurityError("Error: GetClusterOption called without parsing Conf file\n");
    return Status(EINVAL);
  }
  SecurityDebug("Inside GetClusterOption, cluster:%s, key:%s\n", cluster, key);
  const std::optional<int> row = KeyNamed(key);
  if (!row) {
    SecurityError("Invalid Key, cluster:%s, key:%s\n", cluster, key);
    return Status(EINVAL);
  }

  MutexLock lock(mutex_);
  std::optional<std::string> value = GetRecord(cluster, *row);
  if (!value) {
    SecurityDebug("GetClusterOption: No value set, returning defaultValue\n\n");
    // The default is only returned, not recorded, so a later first setting of a fixed option still
    // succeeds.
    value = ClusterOptionTable[*row].default_value;
  }
  SecurityDebug("GetClusterOption: Success, value=%s\n\n", *value);
  return *std::move(value);
}

// The key indexes the table unchecked and has to be an OptionKey below OpMaxKeyType. A string
// option gives -1.
int VornClusterOptions::GetIntValue(std::string_view cluster, int key) const {
  if (!IsParsingDone()) {
    SecurityError("Error: GetIntValue called without parsing Conf file\n");
    return -1;
  }
  MutexLock lock(mutex_);
  const std::optional<std::string> value = GetRecord(cluster, key);
  return ConvertValueToInt(key, value ? *value : ClusterOptionTable[key].default_value);
}

bool VornClusterOptions::IsSecurityEnabled(std::string_view cluster) const {
  // Comparing with 1 turns the -1 of an early call into false, so false does not prove that the
  // option was set to false.
  return GetIntValue(cluster, kSecure) == 1;
}

bool VornClusterOptions::IsUseKerberoseEnabled(std::string_view cluster) const {
  return GetIntValue(cluster, kKerberosEnable) == 1;
}

bool VornClusterOptions::IsReplayDetectionDisabled(std::string_view cluster) const {
  return GetIntValue(cluster, kDisableReplayDetection) == 1;
}

int VornClusterOptions::GetCldbHttpsPort(std::string_view cluster) const {
  // An early call passes -1 on, which callers have to tell from a port.
  return GetIntValue(cluster, kCldbHttpsPort);
}

Result<std::string> VornClusterOptions::GetCldbPrincipal(std::string_view cluster) const {
  // Goes through the text query, because a string has no integer form.
  return GetClusterOption(cluster, ClusterOptionTable[kCldbPrincipal].name);
}

}  // namespace vorn::fs
