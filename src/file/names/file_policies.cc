#include "file/names/file_policies.h"

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/attributes.h"
#include "file/inode/policy_caches.h"
#include "file/names/policy_lookup.h"
#include "file/names/policy_server.h"
#include "proto/fileserver.pb.h"
#include "proto/policyserver.pb.h"

namespace vorn::fs {
namespace {

// By ids if all of them are known, and else by names alone: a server that went by a partial list of
// ids would drop the other policies.
CompositePolicyInfo SetOf(const std::vector<std::string_view>& names, const PolicyCaches& caches) {
  CompositePolicyInfo by_ids;
  CompositePolicyInfo by_names;
  for (const std::string_view name : names) {
    const std::string& added = by_names.add_policynames()->assign(name);
    const uint32_t id = caches.name_to_id.Lookup(added).value_or(0);
    if (id != 0) by_ids.add_policyids(id);
  }
  return by_ids.policyids_size() == by_names.policynames_size() ? by_ids : by_names;
}

uint32_t Remember(const GetCompositePolicyIdResponse& reply, PolicyCaches& caches) {
  const CompositePolicyInfo& set = reply.retcompositepolicyinfo(0);
  const PolicyIds ids = IdsOf(set);
  if (ids.size() <= kMaxCachedPolicies) caches.AddComposite(set.compositepolicyid(), ids);
  for (const SecurityPolicyProperties& policy : reply.policyprops()) {
    caches.AddPolicy(policy.policyname(), policy.policyid());
  }
  return set.compositepolicyid();
}

ExternalAuditRequest AuditRecordOf(const SecurityPolicyProperties& refused, Status failure) {
  ExternalAuditRequest record;
  record.set_programid(FileServerProgramId);
  record.set_proctype(SetAttrAuditProc);
  SetAttrAuditMsg& event = *record.mutable_setattraudit();
  event.set_error(failure.code());
  if (refused.has_policyname()) event.set_policyname(refused.policyname());
  if (refused.has_policyid()) event.set_policyid(static_cast<int32_t>(refused.policyid()));
  return record;
}

}  // namespace

Status FilePolicies::SetSecurityPolicy(const Fid& fid, std::string_view names) {
  names = names.substr(0, names.find('\0'));  // Callers may count a terminator in.
  if (names.empty() || names == " ") {
    VORN_DEBUG(Client, "Set compositepolicyid 0 on %llu.%llu.%llu", fid);
    return SetCompositeId(fid, 0);
  }
  const std::vector<std::string_view> list = Tokenize(names, ",");
  if (list.empty()) {
    VORN_ERROR(Client, "Invalid policy input to Fid %llu.%llu.%llu", fid);
    return Status(EINVAL);
  }
  for (const std::string_view name : list) {
    if (name.size() + 1 > MaxPolicyNameLength()) return Status(EINVAL);
  }
  return SetPolicies(fid, SetOf(list, client_.Attached<PolicyCaches>()), nullptr);
}

Status FilePolicies::SetSecurityPolicy(const Fid& fid, std::span<const uint32_t> ids,
                                       uint32_t* refused_id) {
  if (ids.empty()) {
    VORN_DEBUG(Client, "Set composite policy id to 0 for %llu.%llu.%llu", fid);
    return SetCompositeId(fid, 0);
  }
  CompositePolicyInfo set;
  set.mutable_policyids()->Add(ids.begin(), ids.end());
  return SetPolicies(fid, set, refused_id);
}

Status FilePolicies::SetPolicies(const Fid& fid, const CompositePolicyInfo& set,
                                 uint32_t* refused_id) {
  uint32_t composite_id = 0;
  if (const PolicyIds ids = IdsOf(set); !ids.empty() && ids.size() <= kMaxCachedPolicies) {
    composite_id = client_.Attached<PolicyCaches>().ids_to_composite.Lookup(ids).value_or(0);
  }
  if (composite_id == 0) {
    VORN_ASSIGN(composite_id, CreateCompositePolicy(fid, set, refused_id));
  }
  return SetCompositeId(fid, composite_id);
}

Status FilePolicies::SetCompositeId(const Fid& fid, uint32_t composite_id) {
  return client_.Attached<Attributes>().SetAttr(
      fid, {.mask = kSetCompositePolicyId, .compositePolicyId = composite_id});
}

Status FilePolicies::GetSecurityPolicyNames(const Fid& fid, GetXAttrResponse* reply) {
  VorClntFileAttr attr;
  if (const Status status = client_.Attached<Attributes>().GetAttr(fid, &attr); !status.ok()) {
    if (InCallbackForm()) {
      VORN_DEBUG(Client,
                 "GetSecurityPolicyNames: GetAttr failed for Fid %llu.%llu.%llu with err: %d", fid,
                 status.code());
    } else {
      VORN_DEBUG(Client, "GetAttr failed for Fid %llu.%llu.%llu with err: %d", fid, status.code());
    }
    return status;
  }
  std::string names;
  const Status status =
      PolicyLookup(client_).FillSecurityPolicyNames(attr.compositePolicyId, &names);
  if (status.ok()) {
    reply->set_value(std::move(names));
  } else {
    VORN_ERROR(Client, "GetSecurityPolicyNames failed for Fid %llu.%llu.%llu with err: %d", fid,
               status.code());
  }
  return status;
}

Result<uint32_t> FilePolicies::CreateCompositePolicy(const Fid& fid, const CompositePolicyInfo& set,
                                                     uint32_t* refused_id) {
  if (refused_id != nullptr) *refused_id = 0;
  VORN_DEBUG(Client, "Fid %llu.%llu.%llu Send GetCompositePolicyIdProc RPC with %s:", fid,
             set.policyids().empty() ? "names" : "ids");
  GetCompositePolicyIdRequest request;
  *request.add_compositepolicyinfos() = set;
  request.set_firstflag(true);
  request.set_secondflag(true);
  VORN_ADD_CREDENTIALS(client_, request,
                       "CreateCompositePolicy: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", fid);
  GetCompositePolicyIdResponse reply;
  const Status sent = AskPolicyServer(client_, GetCompositePolicyIdProc, request, &reply);
  Status failure = sent.ok() ? Status(reply.status()) : sent;
  if (failure.ok() && reply.retcompositepolicyinfo().empty()) failure = Status(EACCES);
  if (failure.ok()) return Remember(reply, client_.Attached<PolicyCaches>());

  VORN_ERROR(Client,
             "GetCompositePolicyIdProc failed for Fid %llu.%llu.%llu with err: %d status: %d", fid,
             sent.code(), reply.status());
  if (refused_id != nullptr) *refused_id = reply.failedpolicyprop().policyid();
  ExternalAuditRequest record = AuditRecordOf(reply.failedpolicyprop(), failure);
  if (const Status audited = DoExternalAudit(fid, record); !audited.ok()) {
    VORN_ERROR(Client, "ExternalAudit failed for Fid %llu.%llu.%llu with err: %d", fid,
               audited.code());
  }
  return failure;
}

Status FilePolicies::DoExternalAudit(const Fid& fid, ExternalAuditRequest& request) {
  fid.CopyTo(request.mutable_fid());
  request.clear_creds();
  VORN_ADD_CREDENTIALS(client_, request,
                       "DoExternalAudit: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", fid);
  ExternalAuditResponse reply;
  const Status status =
      client_.Call(ExternalAuditProc, fid, request, &reply,
                   {.label = "ExternalAuditProc",
                    .line = VORN_REQUEST_LINE("ExternalAuditProc fid %llu.%llu.%llu", fid),
                    .is_update = true});
  return reply.has_status() ? Status(reply.status()) : status;
}

}  // namespace vorn::fs
