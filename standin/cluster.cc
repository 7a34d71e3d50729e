/*
 * Puts a whole cluster together around one shared catalog. The constructor adds the file servers,
 * makes the root volume and the user's directory, adds the CLDB nodes, picks a master and enters
 * the result in the home. Nodes of both kinds get the same authority, fault script and request log
 * from AsMember. The services are members of the cluster and nodes receive pointers to them, so
 * the destructor first clears the faults and then retires the nodes while the services still
 * exist.
 */
#include "standin/cluster.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "proto/security.pb.h"
#include "standin/check.h"

namespace vorn::standin {
namespace {

// Gives node `index` of a network its own address, unless the options name addresses already.
NodeOptions OnOwnHost(NodeOptions options, const std::string& network, size_t index) {
  if (options.addresses == std::vector{Endpoint().address}) {
    options.addresses = {network + std::to_string(index + 1)};
  }
  return options;
}

// A CLDB node's word in the clusters file.
std::string HostWord(const Node& node) {
  std::string word;
  for (const std::string& address : node.addresses()) {
    // A ";" joins the addresses of one node, because IntroduceTo separates nodes with spaces.
    word += (word.empty() ? "" : ";") + Endpoint{address, node.port()}.ToString();
  }
  return word;
}

// Leaves out the first port, as callers record node.port() on its own. ports() must not be empty,
// or begin() + 1 would pass the end.
std::vector<uint16_t> SecondaryPorts(const Node& node) {
  return {node.ports().begin() + 1, node.ports().end()};
}

}  // namespace

std::string NewClusterName() {
  // The process id keeps processes apart and the atomic count keeps clusters within one apart, so
  // process 4711 hands out standin-4711-1, then standin-4711-2.
  static std::atomic<int> count = 0;
  return "standin-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

// Members are initialized in the order the header declares them. options_ has to stay first there,
// since later ones read it and the parameter has been moved from by then.
Cluster::Cluster(ClusterOptions options)
    : options_(std::move(options)),
      authority_(options_.secure ? std::make_shared<Authority>() : nullptr),
      home_(options_.home),
      cldb_(catalog_, authority_),
      file_servers_(catalog_, options_.files),
      tables_(catalog_, file_servers_.state()),
      streams_(tables_),
      objectstore_(catalog_, cldb_, file_servers_) {
  // Servers come before the root volume because a server added later gets only new containers.
  while (servers_.size() < options_.servers) {
    AddServer();
  }
  root_volume_ = *catalog_.CreateVolume({.name = std::string(kRootVolumeName), .mount_path = "/"});
  const Credentials user = Credentials::OfProcess();
  catalog_.users.Put({user.uid, user.name, user.gids});
  // A user without a name on this host gets a directory named by number, such as /user/1000.
  files().MakeDirectory("/user/" + (user.name.empty() ? std::to_string(user.uid) : user.name));

  while (cldb_nodes_.size() < options_.cldbs) {
    AddCldbNode();
  }
  if (!cldb_nodes_.empty()) SetCldbRole(0, CldbRole::kMaster);
  // Comes last because the home's entry lists the CLDB nodes that exist at this moment.
  IntroduceTo(home_);
}

Cluster::~Cluster() {
  // A fault that is running may use any node, so none goes away until all have fallen quiet.
  faults_->Clear();
  // Retires every node before the first is destroyed. Member destruction alone would take
  // cldb_nodes_ apart while servers_ had not been touched.
  for (std::deque<Node>* nodes : {&servers_, &cldb_nodes_}) {
    std::ranges::for_each(*nodes, &Node::Retire);
  }
}

void Cluster::IntroduceTo(Home& home) const {
  std::string words = authority_ ? "secure=true" : "secure=false";
  for (const Node& node : cldb_nodes_) {
    words += " " + HostWord(node);
  }
  home.SetCluster(name(), words);
  if (authority_) home.SetTicket(name(), authority_->Issue());
}

void Cluster::IntroduceTo(Home& home, const TicketOptions& ticket) const {
  Require(authority_ != nullptr, "introduce a cluster that is not secure with a ticket");
  // Also enters a default ticket, which the next line replaces under the same cluster name.
  IntroduceTo(home);
  home.SetTicket(name(), authority_->Issue(ticket));
}

void Cluster::Login(const TicketOptions& ticket) {
  Require(authority_ != nullptr, "log in to a cluster that is not secure");
  home_.SetTicket(name(), authority_->Issue(ticket));
}

// With node 0 as master, making node 1 master turns node 0 read-only. Any other role changes just
// the chosen node, so giving the master another role leaves the cluster without one.
void Cluster::SetCldbRole(size_t index, CldbRole role) {
  for (const Node& node : cldb_nodes_) {
    cldb_.nodes().Update(node.id(), [&](CldbNodeRecord& record) {
      if (&node == &cldb_node(index)) {
        record.role = role;
      } else if (role == CldbRole::kMaster && record.role == CldbRole::kMaster) {
        record.role = CldbRole::kReadOnly;
      }
    });
  }
}

Node& Cluster::MasterOf(uint32_t cid) {
  // An unknown container takes the master of a default record, so it is meant to match no server
  // and end at the same Require.
  const NodeId master = catalog_.containers.Find(cid).value_or(ContainerRecord()).master;
  const auto node = std::ranges::find(servers_, master, &Node::id);
  Require(node != servers_.end(), "find the master of container " + std::to_string(cid));
  return *node;
}

NodeOptions Cluster::AsMember(NodeOptions options) const {
  options.authority = authority_;
  options.faults = faults_;
  options.log = log_;
  return options;
}

Node& Cluster::AddCldbNode(NodeOptions options) {
  // The size is read before the node is added, so it is the new node's index.
  options = AsMember(OnOwnHost(std::move(options), "127.0.0.", cldb_nodes_.size()));
  const std::vector<const Service*> services = {&cldb_.service(), &policy_.service(),
                                                &objectstore_.service()};
  // A deque keeps references to its elements valid when it grows at the end, so nodes handed out
  // earlier survive this.
  Node& node = cldb_nodes_.emplace_back(services, std::move(options));
  cldb_.nodes().Put({node.id(), node.addresses(), node.port(), SecondaryPorts(node)});
  return node;
}

Node& Cluster::AddServer(NodeOptions options) {
  options = AsMember(OnOwnHost(std::move(options), "127.0.1.", servers_.size()));
  // Keeps the catalog's record in step with the node. Starting also makes the server reachable,
  // while stopping leaves that field alone. The id is copied because the options are moved into
  // the node below.
  options.on_change = [this, id = options.id](bool running) {
    catalog_.servers.Update(id, [&](ServerRecord& record) {
      record.running = running;
      if (running) record.reachable = true;
    });
  };
  const std::vector<const Service*> services = {&file_service(), &tables_.service(),
                                                &tables_.index_service(), &streams_.service()};
  Node& node = servers_.emplace_back(services, std::move(options));

  // Here the size already includes the new node, so the first server is fs1, matching its default
  // address 127.0.1.1.
  const std::string hostname = "fs" + std::to_string(servers_.size());
  catalog_.servers.Put({.id = node.id(),
                        .hostname = hostname,
                        .topology = "/data/rack1/" + hostname,
                        .addresses = node.addresses(),
                        .port = node.port(),
                        .secondary_ports = SecondaryPorts(node)});
  return node;
}

}  // namespace vorn::standin
