#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/net/service.h"
#include "standin/table.h"

namespace vorn::fs {
class CompositePolicyInfo;
class GetCompositePolicyIdListRequest;
class GetCompositePolicyIdListResponse;
class GetCompositePolicyIdRequest;
class GetCompositePolicyIdResponse;
class LookupSecurityPolicyRequest;
class LookupSecurityPolicyResponse;
}  // namespace vorn::fs

namespace vorn::standin {

// A security policy. Only whether a file may be tagged with it is modelled, not what it enforces.
struct PolicyRecord {
  uint32_t id = 0;
  std::string name = {};
  bool allow_tagging = true;           // Without it, a set that holds the policy is refused.
  std::vector<uint32_t> taggers = {};  // The users who may tag with it; everyone when empty.
};

// The security-policy program, which the CLDB nodes serve. Any thread.
class PolicyService {
 public:
  PolicyService();

  Service& service() { return service_; }

  // Gives the policy an id, which is returned, and adds it.
  uint32_t Add(PolicyRecord policy);
  Table<PolicyRecord>& policies() { return policies_; }

  // The number that stands for a set of policies, in whatever order; a new one for a new set.
  uint32_t CompositeIdOf(const std::vector<uint32_t>& policy_ids);

  // The policies of a composite id, in the order in which they were first named.
  std::vector<uint32_t> PoliciesOf(uint32_t composite_id) const;

 private:
  struct Composite {
    uint32_t id = 0;
    std::vector<uint32_t> policy_ids = {};
  };

  // The policies that a message names. An unknown one has only what it was named by.
  struct Named {
    PolicyRecord policy;
    bool known = false;
  };

  Status Lookup(Call& call, const fs::LookupSecurityPolicyRequest& request,
                fs::LookupSecurityPolicyResponse* reply);
  Status GetCompositeId(Call& call, const fs::GetCompositePolicyIdRequest& request,
                        fs::GetCompositePolicyIdResponse* reply);
  Status ListComposites(Call& call, const fs::GetCompositePolicyIdListRequest& request,
                        fs::GetCompositePolicyIdListResponse* reply);

  template <typename Message>
  std::vector<Named> Resolve(const Message& message) const;
  Status Compose(const Call& call, const fs::CompositePolicyInfo& wanted,
                 fs::GetCompositePolicyIdResponse* reply);

  Table<PolicyRecord> policies_;
  Table<Composite> composites_;

  std::mutex numbering_mutex_;
  uint32_t next_policy_id_ = 1;       // Guarded by numbering_mutex_.
  uint32_t next_composite_id_ = 101;  // Likewise.

  Service service_;
};

}  // namespace vorn::standin
