#pragma once

// For a C++ host that uses both the C interface and a client of its own. As in the C interface, a
// failure gives null or -1 and sets errno.

#include <cstdint>

#include "vorn/export.h"
#include "vorn/hdfs.h"

namespace vorn::fs {

class VorClient;

enum hdfsHandleType : int {
  kHandleSetsIdentity = 0,  // Each call makes the handle's user that of the calling thread.
  kOwnerSetsIdentity = 1,   // Calls leave the thread's identity alone.
};

// Connects as the named user, as `uid` unless that is -1, or with neither as the client's own user.
// EINVAL for both.
VORN_EXPORT hdfsFS GetFileSystem(const char* name, uint16_t port, const char* user, int uid,
                                 bool newInstance);

// The same for a client that exists.
VORN_EXPORT hdfsFS GetFSFromClient(VorClient* client, const char* user, int uid);

VORN_EXPORT void SetFSHandleType(hdfsFS fs, hdfsHandleType type);

// The handle's client. The first also puts the handle's user on the calling thread.
VORN_EXPORT VorClient* GetVorClntFromFS(hdfsFS fs);
VORN_EXPORT int GetVorClntFromFs(hdfsFS fs, VorClient** client);

// The shared client of the cluster that a vornfs URI or an absolute path names. It lives as long as
// the process.
VORN_EXPORT VorClient* connectPath(const char* uriOrPath);

}  // namespace vorn::fs
