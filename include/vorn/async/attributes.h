#pragma once

// Attributes, times and permissions of a file id. See call.h for the rules of these entries.

#include <cstdint>

#include "vorn/async/call.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class SetattrRequest;
class SetattrResponse;

namespace async {

// Answers from an open file's cached attributes if it can. Otherwise `created`, which may be null,
// learns whether the client knew nothing of the file. `bounded` gives up after three tries.
VORN_EXPORT void GetAttr(VorClient* client, const FidMsg* fid, VorClntFileAttr* attr, bool* created,
                         bool bounded, const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Always asks the server.
VORN_EXPORT void DoGetAttr(VorClient* client, const FidMsg* fid, VorClntFileAttr* attr,
                           bool bounded, const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Changes what `attr->mask` names. `out` may be null. Buffered writes go first if `flush` is set or
// the size changes; `check_owner` has the server check even the owner's right to change the size.
VORN_EXPORT void SetAttr(VorClient* client, const FidMsg* fid, const VorClntFileAttr* attr,
                         bool check_owner, VorClntFileAttr* out, bool flush,
                         const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Sends a prepared request and touches no cache. `mask` is only logged.
VORN_EXPORT void DoSetAttr(VorClient* client, const SetattrRequest* request, SetattrResponse* reply,
                           int mask, AsyncCallback cb, void* arg);

// Waits for the file's buffered writes. `found`, which may be null, is set if the file is open; its
// cached size then becomes `*size` unless that is null.
VORN_EXPORT void FlushBuffers(VorClient* client, const FidMsg* fid, const uint64_t* size,
                              bool* found, const CredentialsMsg* creds, AsyncCallback cb,
                              void* arg);

// These set a time to the server's clock.
VORN_EXPORT void SetMtime(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb, void* arg);
VORN_EXPORT void SetAtime(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb, void* arg);
VORN_EXPORT void DoUpdateAtime(VorClient* client, const FidMsg* fid, const CredentialsMsg* creds,
                               AsyncCallback cb, void* arg);

// Never fails: without attributes no update is needed.
VORN_EXPORT void isAtimeUpdateNeeded(Inode* inode, bool* needed, const CredentialsMsg* creds,
                                     AsyncCallback cb, void* arg);

// What a read does about the access time: at most one update in an hour.
VORN_EXPORT void CheckAndUpdateAtime(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb,
                                     void* arg);

// Which of the `access` bits the user holds.
VORN_EXPORT void GetUserPermission(VorClient* client, const FidMsg* fid, int access, int* granted,
                                   const CredentialsMsg* creds, AsyncCallback cb, void* arg);

}  // namespace async

// For a host that checks access itself: the servers then let a file's owner change it whatever its
// mode, and cached attributes are served only while they are fresh.
VORN_EXPORT void SetSkipOwnerAccessCheck(VorClient* client, bool skip);

}  // namespace vorn::fs
