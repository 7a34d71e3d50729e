#pragma once

// Paths, symbolic links and the roots of volumes. See call.h for the rules of these entries.

#include <cstdint>
#include <string>

#include "vorn/async/call.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class PathWalkPlusRequest;
class PathWalkPlusResponse;

namespace async {

struct WalkInputs {
  const char* path = nullptr;
  const char* path_end = nullptr;   // The last character to walk; null for the whole string.
  const FidMsg* start = nullptr;    // Null for the cluster's root.
  const char* user_name = nullptr;  // Without credentials, the user to walk as.
  bool follow_last_link = false;
  bool is_table = false;
  bool skip_cache = false;
  bool abort_at_s3_bucket = false;
};

// Each may be null.
struct WalkOutputs {
  FidMsg* fid = nullptr;  // With 0; with 40002, the bucket at which the walk stopped.
  VorClntFileAttr* attr = nullptr;
  bool* from_cache = nullptr;  // Is set if the attributes were fetched for a cached file id.

  // With 136 the path to resolve on another cluster; with 40002 the path below the bucket.
  std::string* trail_path = nullptr;

  PathWalkPlusResponse* reply = nullptr;  // The last one, if a server was asked.
};

// These differ in their queue: that of the start, and the caller's own if it has one.
VORN_EXPORT void LookupFid(VorClient* client, const WalkInputs& in, const WalkOutputs& out,
                           const CredentialsMsg* creds, AsyncCallback cb, void* arg);
VORN_EXPORT void PathWalk(VorClient* client, const WalkInputs& in, const WalkOutputs& out,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// PathWalk without a look at the caches.
VORN_EXPORT void DoPathWalk(VorClient* client, const WalkInputs& in, const WalkOutputs& out,
                            const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// For a host that sends walk requests itself: `reply` has stopped at a link, and `request` becomes
// the one to send next. `trail_path` is set with 136; it and `from_cache` may be null.
VORN_EXPORT void ProcessSymlinkInResponse(VorClient* client, PathWalkPlusRequest* request,
                                          const PathWalkPlusResponse* reply,
                                          std::string* trail_path, const CredentialsMsg* creds,
                                          AsyncCallback cb, void* arg);
VORN_EXPORT void ProcessVolLinkInResponse(VorClient* client, PathWalkPlusRequest* request,
                                          const PathWalkPlusResponse* reply, bool* from_cache,
                                          const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Gives at most `size` - 1 characters of the target, and a terminator.
VORN_EXPORT void Readlink(VorClient* client, const FidMsg* link, char* buffer, int size,
                          const CredentialsMsg* creds, AsyncCallback cb, void* arg);

struct VolumeLink {
  const char* volume = nullptr;
  VolLinkAttributeType type = {};
  const AttrMsg* attr = nullptr;      // The link's; may be null.
  const FidMsg* directory = nullptr;  // Holds the link; may be null.
  bool init_lookup = false;
  bool want_cldb_info = false;  // Also updates the list of CLDBs.
};

// The volume's root container. `from_cache` may be null.
VORN_EXPORT void GetCidForVolume(VorClient* client, const VolumeLink& link, uint32_t* cid,
                                 bool* from_cache, const CredentialsMsg* creds, AsyncCallback cb,
                                 void* arg);

// The volume's root directory. `attr` may be null.
VORN_EXPORT void GetVolumeRootFidAndAttr(VorClient* client, const VolumeLink& link, FidMsg* root,
                                         VorClntFileAttr* attr, const CredentialsMsg* creds,
                                         AsyncCallback cb, void* arg);

}  // namespace async
}  // namespace vorn::fs
