#pragma once

// The size of a volume or of the cluster. See call.h for the rules of these entries.
//
// Figures are bytes. One of `capacity` and `used` may be null; if both are given, the use is
// clipped to the capacity. A figure that the CLDB does not give leaves its output alone.

#include <cstdint>

#include "vorn/async/call.h"

namespace vorn::fs {

namespace cldb {
class ClusterInfoResponse;
}

namespace async {

// The quota of the file's volume, or without one the cluster's figures.
VORN_EXPORT void GetDiskStatusForFid(VorClient* client, const FidMsg* fid, uint64_t* capacity,
                                     uint64_t* used, const CredentialsMsg* creds, AsyncCallback cb,
                                     void* arg);

VORN_EXPORT void GetDiskStatus(VorClient* client, uint64_t* capacity, uint64_t* used,
                               const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// `flag` is the CLDB's to interpret.
VORN_EXPORT void GetClusterInfo(VorClient* client, cldb::ClusterInfoResponse* reply, bool flag,
                                const CredentialsMsg* creds, AsyncCallback cb, void* arg);

}  // namespace async
}  // namespace vorn::fs
