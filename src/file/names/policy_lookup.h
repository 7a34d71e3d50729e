#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "file/inode/policy_caches.h"
#include "security/data_mask.h"

namespace vorn::fs {

// Translates between the names of security policies, their ids, and the composite ids that stand
// for lists of them. It asks the policy server, as the current identity, for what the client's
// caches do not know, and so may wait. Names in a list are separated by commas.
class PolicyLookup {
 public:
  explicit PolicyLookup(VorClient& client);

  // These append to their output, and stop at the first failure with what they have so far: EINVAL
  // for a name of more than 128 characters, and for an unknown policy unless the server says more.
  Status FillSecurityPolicyIds(std::string_view names, PolicyIds* ids);
  Status FillSecurityPolicyNames(std::span<const uint32_t> ids, std::string* names,
                                 uint32_t* count = nullptr);

  // ENOATTR for composite id 0, which stands for no policies.
  Result<PolicyIds> FillCompositePolicyIds(uint32_t composite_id);
  Status FillSecurityPolicyNames(uint32_t composite_id, std::string* names,
                                 uint32_t* count = nullptr);

  // How many names the client has learnt.
  size_t GetNumSecurityPolicies() const { return caches_.name_to_id.size(); }

  // The data masks are built in, and the same on every cluster. Null for an unknown one.
  static std::span<const datamask> GetAllDataMasks() { return getAllDataMasks(); }
  static const datamask* GetDataMask(std::string_view name) { return getDataMask(name); }
  static const char* GetDataMaskNameFromId(int id) { return getDataMaskNameFromId(id); }

 private:
  Result<uint32_t> IdOf(const std::string& name);
  Result<std::string> NameOf(uint32_t id);
  std::optional<PolicyIds> CachedIds(uint32_t composite_id) const;
  Result<PolicyIds> FetchCompositeIds(uint32_t composite_id);

  VorClient& client_;
  PolicyCaches& caches_;
};

}  // namespace vorn::fs
