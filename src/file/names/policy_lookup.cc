#include "file/names/policy_lookup.h"

#include <optional>

#include "base/strings.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/names/policy_server.h"
#include "proto/policyserver.pb.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kOneCompositeId = 1;

// Asks about one policy, and remembers the answer.
Result<SecurityPolicyProperties> LookUpPolicy(VorClient& client,
                                              const LookupSecurityPolicyRequest& request) {
  LookupSecurityPolicyResponse reply;
  VORN_TRY(AskPolicyServer(client, LookupSecurityPolicyProc, request, &reply));
  if (reply.properties().empty()) return Status(reply.status() != 0 ? reply.status() : EINVAL);
  const SecurityPolicyProperties& policy = reply.properties(0);
  client.Attached<PolicyCaches>().AddPolicy(policy.policyname(), policy.policyid());
  return policy;
}

// The two forms call the translation of a composite id by different names in the log.
const char* ExpansionName() {
  return InCallbackForm() ? "FillCompositePolicyIds" : "<FillSecurityPolicyIds";
}

}  // namespace

PolicyLookup::PolicyLookup(VorClient& client)
    : client_(client), caches_(client.Attached<PolicyCaches>()) {}

Status PolicyLookup::FillSecurityPolicyIds(std::string_view names, PolicyIds* ids) {
  for (const std::string_view name : Tokenize(names, ",")) {
    if (name.size() > MaxPolicyNameLength()) {
      VORN_ERROR(Client, "Invalid PolicyName %s length:%d maxAllowed: %d ", name, name.size(),
                 MaxPolicyNameLength() + 1);
      return Status(EINVAL);
    }
    VORN_ASSIGN(const uint32_t id, IdOf(std::string(name)));
    ids->push_back(id);
  }
  return Status::Ok();
}

Result<uint32_t> PolicyLookup::IdOf(const std::string& name) {
  if (const uint32_t id = caches_.name_to_id.Lookup(name).value_or(0); id != 0) return id;
  LookupSecurityPolicyRequest request;
  request.add_policynames(name);
  VORN_ADD_CREDENTIALS(client_, request, "GetSecurityPolicyIds: AddCreds err %s(%lld)");
  const Result<SecurityPolicyProperties> policy = LookUpPolicy(client_, request);
  if (policy.ok()) return policy->policyid();
  VORN_DEBUG(Client, "Lookup of policy %s failed with err %d", name, policy.code());
  return policy.status();
}

Status PolicyLookup::FillSecurityPolicyNames(std::span<const uint32_t> ids, std::string* names,
                                             uint32_t* count) {
  if (count != nullptr) *count = 0;
  std::string_view separator;
  for (const uint32_t id : ids) {
    VORN_ASSIGN(const std::string name, NameOf(id));
    names->append(separator).append(name);
    separator = ",";
    if (count != nullptr) ++*count;
  }
  return Status::Ok();
}

Result<std::string> PolicyLookup::NameOf(uint32_t id) {
  if (std::string name = caches_.id_to_name.Lookup(id).value_or(""); !name.empty()) return name;
  LookupSecurityPolicyRequest request;
  request.add_policyids(id);
  VORN_ADD_CREDENTIALS(client_, request, "GetSecurityPolicyNames: AddCreds err %s(%lld)");
  const Result<SecurityPolicyProperties> policy = LookUpPolicy(client_, request);
  if (policy.ok()) return policy->policyname();
  VORN_DEBUG(Client, "Lookup of policy id %u failed with err %d", id, policy.code());
  return policy.status();
}

Result<PolicyIds> PolicyLookup::FillCompositePolicyIds(uint32_t composite_id) {
  if (InCallbackForm()) {
    VORN_DEBUG(Client, "FillCompositePolicyIds compositepolicyid %u", composite_id);
  } else {
    VORN_DEBUG(Client, ">FillSecurityPolicyIds compositepolicyid %u", composite_id);
  }
  if (composite_id == 0) {
    VORN_DEBUG(Client, "%s failed with ENOATTR", ExpansionName());
    return Status(ENODATA);
  }
  if (std::optional<PolicyIds> cached = CachedIds(composite_id)) return *std::move(cached);

  Result<PolicyIds> ids = FetchCompositeIds(composite_id);
  if (ids.ok()) {
    VORN_DEBUG(Client, "%s returned %u policies", ExpansionName(), ids->size());
  } else {
    VORN_DEBUG(Client, "%s failed with err %d", ExpansionName(), ids.code());
  }
  return ids;
}

std::optional<PolicyIds> PolicyLookup::CachedIds(uint32_t composite_id) const {
  std::optional<PolicyIds> ids = caches_.composite_to_ids.Lookup(composite_id);
  if (!ids || ids->empty()) return std::nullopt;
  if (InCallbackForm()) {
    VORN_DEBUG(Client, "FillCompositePolicyIds returned %u policies from cache for Id %u",
               ids->size(), composite_id);
  } else {
    VORN_DEBUG(Client, "<FillSecurityPolicyIds returned %u policies from cache", ids->size());
  }
  return ids;
}

Result<PolicyIds> PolicyLookup::FetchCompositeIds(uint32_t composite_id) {
  GetCompositePolicyIdListRequest request;
  request.set_compositepolicyid(composite_id);
  request.set_numcompositeids(kOneCompositeId);
  VORN_ADD_CREDENTIALS(client_, request, "FillCompositePolicyIds: AddCreds err %s(%lld)");
  VORN_DEBUG(Client, "Send GetCompositePolicyIdListProc RPC with (%d,%d)", composite_id,
             kOneCompositeId);
  GetCompositePolicyIdListResponse reply;
  const Status sent = AskPolicyServer(client_, GetCompositePolicyIdListProc, request, &reply);
  if (!sent.ok() || reply.status() != 0 || reply.compositepolicyinfo().empty()) {
    VORN_ERROR(Client, "GetCompositePolicyIdListProc failed for (%d,%d) with err: %d status  %d",
               composite_id, kOneCompositeId, sent.code(), reply.status());
    return sent.ok() ? Status(EACCES) : sent;
  }
  PolicyIds ids = IdsOf(reply.compositepolicyinfo(0));
  if (ids.size() <= kMaxCachedPolicies) caches_.AddComposite(composite_id, ids);
  return ids;
}

Status PolicyLookup::FillSecurityPolicyNames(uint32_t composite_id, std::string* names,
                                             uint32_t* count) {
  VORN_DEBUG(Client, ">FillSecurityPolicyNames compositepolicyid %u", composite_id);
  if (count != nullptr) *count = 0;
  const Result<PolicyIds> ids = FillCompositePolicyIds(composite_id);
  if (!ids.ok()) {
    VORN_ERROR(Client, "FillSecurityPolicyIds for compositepolicyid %u failed with err %d",
               composite_id, ids.code());
    return ids.status();
  }
  const Status status = FillSecurityPolicyNames(*ids, names, count);
  VORN_DEBUG(Client, "%sFillSecurityPolicyNames err %d compositepolicyid %u policies %s",
             InCallbackForm() ? "" : "<", status.code(), composite_id, *names);
  return status;
}

}  // namespace vorn::fs
