#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "standin/net/node.h"
#include "standin/net/service.h"

namespace vorn::standin {

// The object-store index program (39) of the file server on the client's own machine, which a
// client reaches at 127.0.0.1 on one of the ports 5660 to 5691. A put gives each of its rows a new
// version id and stores nothing.
class LocalIndexService {
 public:
  // The port is the first free one of the range; `options` give the rest, as Cluster::AsMember
  // does for a member of a cluster.
  explicit LocalIndexService(NodeOptions options = {});
  ~LocalIndexService();

  static constexpr uint16_t kFirstPort = 5660;
  static constexpr uint16_t kLastPort = 5691;

  Node& node() { return *node_; }
  uint16_t port() const { return node_->port(); }

 private:
  Service service_;
  std::atomic<uint64_t> versions_ = 0;
  std::unique_ptr<Node> node_;  // Last, so that it stops before the service goes.
};

}  // namespace vorn::standin
