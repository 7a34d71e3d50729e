#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/catalog.h"
#include "standin/cldb/client_registry.h"
#include "standin/net/authority.h"
#include "standin/net/service.h"
#include "standin/table.h"

namespace vorn::standin {

enum class CldbRole {
  kMaster,
  kReadOnly,  // Answers EROFS to the master's procedures.
  kNotReady,  // Answers ESRCH to everything.
};

// A CLDB node, as root lookups describe it.
struct CldbNodeRecord {
  NodeId id = 0;
  std::vector<std::string> addresses = {};
  uint16_t port = 0;
  std::vector<uint16_t> extra_ports = {};
  std::vector<std::string> external_addresses = {};
  uint16_t external_port = 0;
  CldbRole role = CldbRole::kReadOnly;
  bool reachable = true;  // What the others say of it, whether true or not.
};

// An empty text is left out of the replies.
struct CldbSettings {
  uint64_t capacity_mb = 1 << 20;
  uint64_t used_mb = 1 << 10;
  std::string connect_string = "127.0.0.1:5181";
  std::string client_topology = "/data/clients";
  bool resolves_users = true;
  bool hands_out_cluster_key = true;
};

// The container-location service, which all CLDB nodes of a cluster serve from the same state. Any
// thread may use it.
class Cldb {
 public:
  // `authority` is null in a cluster that is not secure.
  Cldb(Catalog& catalog, std::shared_ptr<Authority> authority);

  Service& service() { return service_; }
  Catalog& catalog() { return catalog_; }
  const Authority* authority() const { return authority_.get(); }
  Table<CldbNodeRecord>& nodes() { return nodes_; }
  ClientRegistry& registry() { return registry_; }

  CldbSettings settings() const;
  void Configure(const std::function<void(CldbSettings&)>& change);

  // Adds a procedure that runs only where the node's role allows it.
  template <typename Request, typename Reply>
  void Add(uint16_t procedure, Status (*function)(Cldb&, Call&, const Request&, Reply*)) {
    service_.Add(procedure, [=, this](Call& call, const Request& request, Reply* reply) {
      VORN_TRY(CheckRole(call.node(), procedure));
      return function(*this, call, request, reply);
    });
  }

 private:
  Status CheckRole(NodeId node, uint16_t procedure) const;

  Catalog& catalog_;
  const std::shared_ptr<Authority> authority_;
  Service service_;
  Table<CldbNodeRecord> nodes_;
  ClientRegistry registry_;

  mutable std::mutex mutex_;
  CldbSettings settings_;  // Guarded by mutex_.
};

}  // namespace vorn::standin
