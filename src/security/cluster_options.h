#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "config/clusters_file.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// The key=value words of the clusters file, for each cluster:
//
//   secure=true  cldbHttpsPort=7443  kerberosEnable=false  disableReplayDetection=false
//   cldbPrincipal=  IPv6Support=false
//
// Those are the defaults. Case matters in cluster names only. Once set, an option keeps its value;
// IPv6Support alone may change. Thread-safe. Refusals are explained on standard error.
class VornClusterOptions final : public ClusterOptionSink {
 public:
  // EINVAL for a word without "=", and as SetClusterOption.
  Status ParseClusterOptions(std::string_view cluster, std::string_view option) override;

  // EINVAL for an unknown key, a bad value, or a change to an option that is fixed.
  Status SetClusterOption(std::string_view cluster, std::string_view key, std::string_view value);

  // Nothing can be read before this call or the first SetClusterOption: the queries below give
  // EINVAL, false or -1.
  void SetClusterConfParsingDone() override { parsing_done_ = true; }
  bool IsParsingDone() const { return parsing_done_; }

  // The value as it was written, or the default. EINVAL for an unknown key.
  Result<std::string> GetClusterOption(std::string_view cluster, std::string_view key) const;

  bool IsSecurityEnabled(std::string_view cluster) const;
  bool IsUseKerberoseEnabled(std::string_view cluster) const;
  bool IsReplayDetectionDisabled(std::string_view cluster) const;
  int GetCldbHttpsPort(std::string_view cluster) const;
  Result<std::string> GetCldbPrincipal(std::string_view cluster) const;

 private:
  int GetIntValue(std::string_view cluster, int key) const;

  // Requires mutex_.
  std::optional<std::string> GetRecord(std::string_view cluster, int key) const;

  std::atomic<bool> parsing_done_ = false;

  mutable Mutex mutex_;
  std::map<std::pair<std::string, int>, std::string> values_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
