/*
 * Answers three remote procedures from two tables, one of policies and one of composites, a
 * composite being a numbered set of policies. A lookup only resolves what the request names and
 * describes it. A request for composite ids resolves each wanted set, checks that the caller may
 * tag with every policy in it, and only then finds or makes its number. The listing reads back
 * numbers that were given out before. Both counters are used under one mutex, which is held from
 * the choice of a number until its record is stored.
 */
#include "standin/policy/policy_service.h"

#include <algorithm>

#include "base/status_codes.h"
#include "proto/policyserver.pb.h"

namespace vorn::standin {
namespace {

// A client takes ENOENT for "ask again" from all but the lookup.
constexpr Status kUnknown(EINVAL);

// Id 0 and an empty name mean "not given" and stay unset, so a placeholder for an unknown policy
// shows only what the request named it by, next to the default tagging flag.
void Describe(const PolicyRecord& policy, fs::SecurityPolicyProperties* properties) {
  if (policy.id != 0) properties->set_policyid(policy.id);
  if (!policy.name.empty()) properties->set_policyname(policy.name);
  properties->set_allowtagging(policy.allow_tagging);
}

void Describe(uint32_t composite_id, const std::vector<uint32_t>& policy_ids,
              fs::CompositePolicyInfo* info) {
  info->set_compositepolicyid(composite_id);
  info->mutable_policyids()->Add(policy_ids.begin(), policy_ids.end());
}

// The flag outranks the list: a policy closed to tagging refuses even its listed taggers. An empty
// list admits a call without a caller too, while a list with entries refuses such a call with
// EACCES.
Status CheckTagging(const PolicyRecord& policy, const Call& call) {
  if (!policy.allow_tagging) return Status(fs::kErrTaggingNotAllowed);
  if (policy.taggers.empty()) return Status::Ok();
  const bool listed = call.caller() && std::ranges::count(policy.taggers, call.caller()->uid) != 0;
  return listed ? Status::Ok() : Status(EACCES);
}

}  // namespace

PolicyService::PolicyService() : service_(fs::PolicyServerProgramId) {
  service_.Add(fs::LookupSecurityPolicyProc, this, &PolicyService::Lookup);
  service_.Add(fs::GetCompositePolicyIdProc, this, &PolicyService::GetCompositeId);
  service_.Add(fs::GetCompositePolicyIdListProc, this, &PolicyService::ListComposites);
}

// An id that the caller put into the record is overwritten.
uint32_t PolicyService::Add(PolicyRecord policy) {
  std::lock_guard lock(numbering_mutex_);
  policy.id = next_policy_id_++;
  policies_.Put(policy);
  return policy.id;
}

// Search and insertion share one lock, or two calls with the same new set could each give it a
// number. The comparison ignores order but counts repeats, so {1, 2} matches {2, 1} but {1, 1}
// does not match {1}; Compose drops repeats first.
uint32_t PolicyService::CompositeIdOf(const std::vector<uint32_t>& policy_ids) {
  std::lock_guard lock(numbering_mutex_);
  const std::optional<Composite> known = composites_.FindIf([&](const Composite& composite) {
    return std::ranges::is_permutation(composite.policy_ids, policy_ids);
  });
  if (known) return known->id;
  composites_.Put({next_composite_id_, policy_ids});
  // The record above was stored under the same value: the first set gets 101 and the counter moves
  // on to 102.
  return next_composite_id_++;
}

// An unknown composite id gives an empty list, not an error.
std::vector<uint32_t> PolicyService::PoliciesOf(uint32_t composite_id) const {
  return composites_.Find(composite_id).value_or(Composite{}).policy_ids;
}

// Ids come before names in the result, whatever the caller meant by their order. Unknown policies
// are kept as placeholders so that the caller can report which one failed, and a policy named both
// ways appears twice.
template <typename Message>
std::vector<PolicyService::Named> PolicyService::Resolve(const Message& message) const {
  std::vector<Named> named;
  for (const uint32_t id : message.policyids()) {
    const std::optional<PolicyRecord> policy = policies_.Find(id);
    named.push_back({policy.value_or(PolicyRecord{.id = id}), policy.has_value()});
  }
  for (const std::string& name : message.policynames()) {
    const std::optional<PolicyRecord> policy =
        policies_.FindIf([&](const PolicyRecord& record) { return record.name == name; });
    named.push_back({policy.value_or(PolicyRecord{.name = name}), policy.has_value()});
  }
  return named;
}

Status PolicyService::Lookup(Call&, const fs::LookupSecurityPolicyRequest& request,
                             fs::LookupSecurityPolicyResponse* reply) {
  for (const auto& [policy, known] : Resolve(request)) {
    if (!known) return Status(ENOENT);
    Describe(policy, reply->add_properties());
  }
  return Status::Ok();
}

Status PolicyService::GetCompositeId(Call& call, const fs::GetCompositePolicyIdRequest& request,
                                     fs::GetCompositePolicyIdResponse* reply) {
  // The first set that fails ends the call, but numbers already given to the sets before it stay
  // in the table.
  for (const fs::CompositePolicyInfo& wanted : request.compositepolicyinfos()) {
    VORN_TRY(Compose(call, wanted, reply));
  }
  return Status::Ok();
}

Status PolicyService::Compose(const Call& call, const fs::CompositePolicyInfo& wanted,
                              fs::GetCompositePolicyIdResponse* reply) {
  std::vector<uint32_t> ids;
  for (const auto& [policy, known] : Resolve(wanted)) {
    const Status status = known ? CheckTagging(policy, call) : kUnknown;
    if (!status.ok()) {
      Describe(policy, reply->mutable_failedpolicyprop());
      return status;
    }
    // Two entries can lead to one policy, by id and by name, so repeats are told by the resolved
    // id.
    if (std::ranges::count(ids, policy.id) != 0) continue;
    ids.push_back(policy.id);
    Describe(policy, reply->add_policyprops());
  }
  if (ids.empty()) return Status(EINVAL);
  const uint32_t composite_id = CompositeIdOf(ids);
  // The stored order is read back: after {1, 3} was numbered, a request for {3, 1} is answered
  // with 1, 3.
  Describe(composite_id, PoliciesOf(composite_id), reply->add_retcompositepolicyinfo());
  return Status::Ok();
}

Status PolicyService::ListComposites(Call&, const fs::GetCompositePolicyIdListRequest& request,
                                     fs::GetCompositePolicyIdListResponse* reply) {
  const uint32_t first = request.compositepolicyid();
  if (!composites_.Find(first)) return kUnknown;
  // A count of 0 or none at all asks for one composite, the first.
  const uint32_t count = std::max(request.numcompositeids(), 1u);
  for (const Composite& composite : composites_.List([&](const Composite& candidate) {
         // Subtracting after the first test cannot wrap, while first + count could. With first 101
         // and count 3 this takes 101 to 103, skipping numbers not given out yet.
         return candidate.id >= first && candidate.id - first < count;
       })) {
    Describe(composite.id, composite.policy_ids, reply->add_compositepolicyinfo());
  }
  return Status::Ok();
}

}  // namespace vorn::standin
