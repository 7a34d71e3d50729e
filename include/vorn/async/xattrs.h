#pragma once

// Extended attributes. See call.h for the rules of these entries.
//
// A name is "ace", or one of "user", "trusted", "security", "system" and "raw", a dot, and more;
// any other gives EINVAL. The value of "security.vorn.policy" lists the file's security policies.

#include "vorn/async/call.h"

namespace vorn::fs {

class GetXAttrResponse;
class ListXAttrResponse;

namespace async {

// `hint_ace`, which may be null, names stored access-control entries that the server may share.
VORN_EXPORT void SetXAttr(VorClient* client, const FidMsg* fid, const char* name, int name_len,
                          const unsigned char* value, int value_len, const FidMsg* hint_ace,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// `reply` may be null.
VORN_EXPORT void GetXAttr(VorClient* client, const FidMsg* fid, const char* name, int name_len,
                          GetXAttrResponse* reply, const CredentialsMsg* creds, AsyncCallback cb,
                          void* arg);
VORN_EXPORT void ListXAttr(VorClient* client, const FidMsg* fid, ListXAttrResponse* reply,
                           const CredentialsMsg* creds, AsyncCallback cb, void* arg);

VORN_EXPORT void RemoveXAttr(VorClient* client, const FidMsg* fid, const char* name, int name_len,
                             const CredentialsMsg* creds, AsyncCallback cb, void* arg);

}  // namespace async
}  // namespace vorn::fs
