#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class CompositePolicyInfo;
class ExternalAuditRequest;
class GetXAttrResponse;
class VorClient;

// The security policies of a file id, as the current identity; every call waits. The file holds one
// composite id for all of them. When the policy server refuses a set, the file stays as it was, its
// server is sent an audit record, and `refused_id`, which may be null, names the policy at fault.
class FilePolicies {
 public:
  explicit FilePolicies(VorClient& client) : client_(client) {}

  // Replaces the policies by these names, separated by commas. An empty text or one blank removes
  // them all. EINVAL for a name of more than 127 characters, or nothing but commas.
  Status SetSecurityPolicy(const Fid& fid, std::string_view names);
  Status SetSecurityPolicy(const Fid& fid, std::span<const uint32_t> ids, uint32_t* refused_id);

  // The names, separated by commas, become the reply's value. ENOATTR for a file without policies.
  Status GetSecurityPolicyNames(const Fid& fid, GetXAttrResponse* reply);

  // Asks for the composite id of a set, given by ids or by names, that `fid` is to carry.
  Result<uint32_t> CreateCompositePolicy(const Fid& fid, const CompositePolicyInfo& set,
                                         uint32_t* refused_id);

  // Completes the record with the file id and the credentials, and sends it.
  Status DoExternalAudit(const Fid& fid, ExternalAuditRequest& request);

 private:
  Status SetPolicies(const Fid& fid, const CompositePolicyInfo& set, uint32_t* refused_id);
  Status SetCompositeId(const Fid& fid, uint32_t composite_id);

  VorClient& client_;
};

}  // namespace vorn::fs
