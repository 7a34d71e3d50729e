#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "standin/net/node.h"
#include "standin/net/service.h"

namespace vorn::fs::clustermetrics {
class ExecuteCommandRequest;
class ExecuteCommandResponse;
}  // namespace vorn::fs::clustermetrics

namespace vorn::standin {

class Cluster;

// Where the tier of the volumes made with inline erasure coding keeps its meta data.
inline constexpr std::string_view kObjectStoreTierMetaPath = "/var/objstore/tiers/meta";

// What the next command does instead of its work.
enum class CommandFault {
  kError,            // Answers "status":"ERROR", and does nothing.
  kPartial,          // Answers "status":"PARTIAL", and does nothing.
  kCreateUnmounted,  // A create makes the volume, leaves it unmounted, and answers ERROR.
};

// The command service of the CLDB nodes (the host-statistics program 33, procedure 3), which runs
// volume commands: create (8), mount (9) and remove (10), with the arguments that the client
// sends. It listens on port 1111 of each CLDB node's address, so only one cluster of a machine may
// have it at a time (tests that use it hold one ctest resource lock). Any thread.
class CommandService {
 public:
  static constexpr uint16_t kPort = 1111;

  // Listens on each CLDB node of `cluster` that exists now, on the cluster's faults and log.
  explicit CommandService(Cluster& cluster);
  ~CommandService();

  Node& node(size_t index) { return nodes_.at(index); }

  // Instead of their work, the next commands do these, one each.
  void AddFault(CommandFault fault);

  // The argument lines of the commands run, in order.
  std::vector<std::string> commands() const;

 private:
  Status Execute(Call& call, const fs::clustermetrics::ExecuteCommandRequest& request,
                 fs::clustermetrics::ExecuteCommandResponse* reply);

  Cluster& cluster_;
  Service service_;

  mutable std::mutex mutex_;
  std::deque<CommandFault> faults_;    // Guarded by mutex_.
  std::vector<std::string> commands_;  // Guarded by mutex_.

  std::deque<Node> nodes_;  // Last, so that they stop first.
};

}  // namespace vorn::standin
