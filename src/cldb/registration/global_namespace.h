#pragma once

// The clusters of a global namespace. The CLDB's list of them is written to the global clusters
// file, which then takes the place of the ordinary one in the process's cluster table.
//
// Any thread or fiber; all of these wait.

#include <google/protobuf/repeated_ptr_field.h>

#include <string>

namespace vorn::fs {

class CLDBNodeIpPorts;
class CldbClient;
class FCClusterConfParser;

namespace cldb {
class ClusterGroupConf;
class ClusterGroupListResponse;
}  // namespace cldb

// Below the install directory.
inline constexpr char kGlobalClustersFileName[] = "/conf/global-vorn-clusters.conf";
inline constexpr char kGlobalTrustStoreName[] = "/conf/global-ssl-truststore";

using ClusterGroup = google::protobuf::RepeatedPtrField<cldb::ClusterGroupConf>;

// Writes the default cluster, then the group's others, then those that only the ordinary file has.
// A failure leaves the previous file in use. An NFS server also gets the group's server tickets.
void UpdateGlobalNsClusters(FCClusterConfParser& table, const ClusterGroup& group,
                            bool is_nfs_server);

// The table goes back to the ordinary clusters file.
void RemoveGlobalNsFiles(FCClusterConfParser& table);

// Asks the master CLDB for the group and updates the files. Returns its reply, or one that holds
// only the failure and its text.
cldb::ClusterGroupListResponse GetCGInfoAndUpdateGlobalConf(CldbClient& cldb,
                                                            FCClusterConfParser& table);

// "A:7222;B:7222 C:7222" for a node with two addresses and a node with one. Nodes that would take
// the text beyond 1022 characters are left out.
std::string GetCldbIpsString(const google::protobuf::RepeatedPtrField<CLDBNodeIpPorts>& nodes);

}  // namespace vorn::fs
