#pragma once

// Security policies. See call.h for the rules of these entries.
//
// A policy has a name and an id, and a file holds one composite id that stands for a list of them.
// Names in a list are separated by commas. The client remembers every answer.

#include <cstdint>
#include <string>
#include <vector>

#include "vorn/async/call.h"

namespace vorn::fs {

class CompositePolicyInfo;
class ExternalAuditRequest;
class GetXAttrResponse;

namespace async {

// These append to their output, and stop at the first failure with what they have so far. `count`,
// which may be null, gets the number of names.
VORN_EXPORT void FillSecurityPolicyIds(VorClient* client, const char* names,
                                       std::vector<uint32_t>* ids, const CredentialsMsg* creds,
                                       AsyncCallback cb, void* arg);
VORN_EXPORT void FillSecurityPolicyNames(VorClient* client, const uint32_t* ids, uint32_t id_count,
                                         std::string* names, uint32_t* count,
                                         const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// ENOATTR for composite id 0, which stands for no policies.
VORN_EXPORT void FillCompositePolicyIds(VorClient* client, uint32_t composite_id,
                                        std::vector<uint32_t>* ids, const CredentialsMsg* creds,
                                        AsyncCallback cb, void* arg);
VORN_EXPORT void FillSecurityPolicyNames(VorClient* client, uint32_t composite_id,
                                         std::string* names, uint32_t* count,
                                         const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// The names of a file's policies become the value of `reply`.
VORN_EXPORT void GetSecurityPolicyNames(VorClient* client, const FidMsg* fid,
                                        GetXAttrResponse* reply, const CredentialsMsg* creds,
                                        AsyncCallback cb, void* arg);

// Replaces a file's policies. An empty text or one blank removes them all.
VORN_EXPORT void SetSecurityPolicy(VorClient* client, const FidMsg* fid, const unsigned char* names,
                                   int len, const CredentialsMsg* creds, AsyncCallback cb,
                                   void* arg);

// The composite id of a set that the file is to carry. A refusal is reported to the file's server,
// and `refused_id` names the policy at fault. Either output may be null.
VORN_EXPORT void CreateCompositePolicy(VorClient* client, const FidMsg* fid,
                                       const CompositePolicyInfo* set, uint32_t* composite_id,
                                       uint32_t* refused_id, const CredentialsMsg* creds,
                                       AsyncCallback cb, void* arg);

// Sends a prepared audit record about a file.
VORN_EXPORT void DoExternalAudit(VorClient* client, const FidMsg* fid,
                                 const ExternalAuditRequest* request, const CredentialsMsg* creds,
                                 AsyncCallback cb, void* arg);

}  // namespace async
}  // namespace vorn::fs
