#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "standin/catalog.h"
#include "standin/cldb/cldb.h"
#include "standin/fileserver/file_service.h"
#include "standin/home.h"
#include "standin/net/authority.h"
#include "standin/net/fault_script.h"
#include "standin/net/node.h"
#include "standin/net/request_log.h"
#include "standin/objectstore/objectstore_service.h"
#include "standin/policy/policy_service.h"
#include "standin/streams/streams_service.h"
#include "standin/table/table_service.h"

namespace vorn::standin {

// A name that no other cluster on this machine has at the moment.
std::string NewClusterName();

struct ClusterOptions {
  std::string name = NewClusterName();
  bool secure = false;
  size_t cldbs = 1;  // The first is the master.
  size_t servers = 3;
  std::filesystem::path home = {};  // A temporary directory by default.
  FileOptions files = {};
};

// A whole cluster in memory, on free loopback ports. Clients tell hosts apart by address, so CLDB
// node n listens on 127.0.0.(n+1) and file server n on 127.0.1.(n+1).
//
//   Cluster cluster;
//   cluster.home().Export();
//   cluster.faults().Add(FileCall(fs::GetattrProc), Fault().Answer(ESTALE), 2);
//   ...
//   EXPECT_EQ(cluster.log().Count(CldbCall(fs::cldb::ContainerLookupProc)), 1);
//
// Nodes are added by one thread at a time while nobody else asks for one; all else is for any
// thread.
class Cluster {
 public:
  // On return the nodes listen, the root volume exists with "/user/NAME" for the process's user,
  // and the home names the cluster and, if it is secure, holds a ticket for that user.
  explicit Cluster(ClusterOptions options = {});
  ~Cluster();

  const std::string& name() const { return options_.name; }
  Home& home() { return home_; }

  // Enters this cluster in another one's home as it did in its own.
  void IntroduceTo(Home& home) const;
  // The same with a ticket of these options; the cluster must be secure.
  void IntroduceTo(Home& home, const TicketOptions& ticket) const;

  // Replaces the user's ticket in the home. The cluster must be secure.
  void Login(const TicketOptions& ticket);

  // Null unless the cluster is secure.
  const std::shared_ptr<Authority>& authority() const { return authority_; }

  // One script and one log serve all nodes; Match::On picks a node.
  FaultScript& faults() { return *faults_; }
  RequestLog& log() { return *log_; }

  Catalog& catalog() { return catalog_; }
  const VolumeRecord& root_volume() const { return root_volume_; }  // As it was created.

  Cldb& cldb() { return cldb_; }
  Node& cldb_node(size_t index = 0) { return cldb_nodes_.at(index); }
  size_t cldb_count() const { return cldb_nodes_.size(); }

  // A new master makes the old one read-only. For a node that is down or silent see Node.
  void SetCldbRole(size_t index, CldbRole role);

  PolicyService& policy() { return policy_; }

  FileView& files() { return file_servers_.files(); }
  FileService& file_servers() { return file_servers_; }
  Service& file_service() { return file_servers_.service(); }
  // The table and streams services, which every file server runs.
  TableService& tables() { return tables_; }
  StreamsService& streams() { return streams_; }
  // The object-store service of the CLDB nodes, with the buckets and accounts.
  ObjectStoreService& objectstore() { return objectstore_; }

  Node& server(size_t index) { return servers_.at(index); }
  size_t server_count() const { return servers_.size(); }
  Node& MasterOf(uint32_t cid);

  // Of the options, the addresses (if not the default), the port and the secondary ports count. A
  // new CLDB node is read-only and not yet in any home; a new server gets only new containers.
  Node& AddCldbNode(NodeOptions options = {});
  Node& AddServer(NodeOptions options = {});

  // Makes `options` those of a node of this cluster, for serving a further program.
  NodeOptions AsMember(NodeOptions options = {}) const;

 private:
  const ClusterOptions options_;
  const std::shared_ptr<Authority> authority_;
  const std::shared_ptr<FaultScript> faults_ = std::make_shared<FaultScript>();
  const std::shared_ptr<RequestLog> log_ = std::make_shared<RequestLog>();
  Home home_;
  Catalog catalog_;
  VolumeRecord root_volume_;
  Cldb cldb_;
  PolicyService policy_;
  FileService file_servers_;
  TableService tables_;
  StreamsService streams_;
  ObjectStoreService objectstore_;

  // Last, so that they stop before what they serve goes away.
  std::deque<Node> servers_;
  std::deque<Node> cldb_nodes_;
};

}  // namespace vorn::standin
