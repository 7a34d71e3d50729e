#pragma once

// For a process that mounts the file system, or serves it over NFS, and is known to the CLDB as a
// node. It registers once, then heartbeats at a period of its own choosing, and registers again
// when a heartbeat says so. Both calls block, and return 0 or an error code.

#include <cstdint>

#include "vorn/export.h"

namespace vorn::fs {

class VorClient;

// `*fsid` is the node's id; for 0 one is derived and stored there. `*failed` becomes 1 when trying
// again is of no use. `installDir` holds the files "hostname" and "hostid"; null means VORN_HOME.
// A host without a network address ends the process, with status 1.
VORN_EXPORT int RegisterPosixClient(VorClient& client, const char* mountPath, uint64_t* fsid,
                                    int* failed, bool isNfsServer, const char* installDir);

// `*reRegister` becomes 1 when the CLDB wants a new registration, and `*hbValue` takes the value
// that it may send; either may be null. With NFS4_HEAPSIZE set, a process that has grown to 130
// percent of that size ends here, with status 0.
VORN_EXPORT int FuseHeartbeat(VorClient& client, uint64_t fsid, int* reRegister, bool isNfsServer,
                              uint32_t* hbValue);

// Set these before the first registration.
extern "C" {

// Keeps the clusters of the global namespace out of this process's cluster table.
VORN_EXPORT extern bool g_ignoreClusterGroup;

// An NFS server sets both to learn of the outside NFS servers. Each entry of `ips` is a list with
// commas. The arrays stay the library's, and live until the next list arrives.
VORN_EXPORT extern void (*clearReferralsCb)();
VORN_EXPORT extern void (*addReferralsCb)(int count, char** names, char** ips);
}

}  // namespace vorn::fs
