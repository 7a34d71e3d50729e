#include <optional>
#include <string>

#include "file/inode/async_call.h"
#include "file/names/file_policies.h"
#include "file/names/policy_lookup.h"
#include "proto/fileserver.pb.h"
#include "vorn/async/policies.h"

namespace vorn::fs {

void async::FillSecurityPolicyIds(VorClient* client, const char* names, std::vector<uint32_t>* ids,
                                  const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(names, ids)) return call.Finish(Status(EINVAL));
  call.Start("FillSecurityPolicyIds", kNoQueue, [=, names = std::string(names)] {
    return PolicyLookup(*client).FillSecurityPolicyIds(names, ids);
  });
}

void async::FillSecurityPolicyNames(VorClient* client, const uint32_t* ids, uint32_t id_count,
                                    std::string* names, uint32_t* count,
                                    const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (names == nullptr || (ids == nullptr && id_count != 0)) return call.Finish(Status(EINVAL));
  call.Start("FillSecurityPolicyNames", kNoQueue, [=, list = PolicyIds(ids, ids + id_count)] {
    return PolicyLookup(*client).FillSecurityPolicyNames(list, names, count);
  });
}

void async::FillCompositePolicyIds(VorClient* client, uint32_t composite_id,
                                   std::vector<uint32_t>* ids, const CredentialsMsg* creds,
                                   AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (ids == nullptr) return call.Finish(Status(EINVAL));
  ids->clear();
  call.Start("FillCompositePolicyIds", kNoQueue, [=] {
    VORN_ASSIGN(*ids, PolicyLookup(*client).FillCompositePolicyIds(composite_id));
    return Status::Ok();
  });
}

void async::FillSecurityPolicyNames(VorClient* client, uint32_t composite_id, std::string* names,
                                    uint32_t* count, const CredentialsMsg* creds, AsyncCallback cb,
                                    void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (names == nullptr) return call.Finish(Status(EINVAL));
  call.Start("FillSecurityPolicyNames", kNoQueue, [=] {
    return PolicyLookup(*client).FillSecurityPolicyNames(composite_id, names, count);
  });
}

void async::GetSecurityPolicyNames(VorClient* client, const FidMsg* fid, GetXAttrResponse* reply,
                                   const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(fid, reply)) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  call.Start("GetSecurityPolicyNames", file,
             [=] { return FilePolicies(*client).GetSecurityPolicyNames(file, reply); });
}

void async::SetSecurityPolicy(VorClient* client, const FidMsg* fid, const unsigned char* names,
                              int len, const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  const std::optional<std::string> list = CopyOfBytes(names, len);
  if (fid == nullptr || !list) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  call.Start("SetSecurityPolicy", file,
             [=] { return FilePolicies(*client).SetSecurityPolicy(file, *list); });
}

void async::CreateCompositePolicy(VorClient* client, const FidMsg* fid,
                                  const CompositePolicyInfo* set, uint32_t* composite_id,
                                  uint32_t* refused_id, const CredentialsMsg* creds,
                                  AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(fid, set)) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  call.Start("CreateCompositePolicy", file, [=, set = *set] {
    const Result<uint32_t> id = FilePolicies(*client).CreateCompositePolicy(file, set, refused_id);
    if (composite_id != nullptr) *composite_id = id.value_or(0);
    return id.status();
  });
}

void async::DoExternalAudit(VorClient* client, const FidMsg* fid,
                            const ExternalAuditRequest* request, const CredentialsMsg* creds,
                            AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (AnyNull(fid, request)) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  call.Start("DoExternalAudit", file, [=, record = *request]() mutable {
    return FilePolicies(*client).DoExternalAudit(file, record);
  });
}

}  // namespace vorn::fs
