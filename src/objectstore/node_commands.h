#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "client/attachments.h"
#include "dispatch/mutex.h"

// Runs volume commands through the command service of the CLDB nodes (the host-statistics program,
// on port 1111 of each node). A command goes to the node that last took one, and on to the next
// node after each failure, the first node again last.

namespace vorn::fs {

class RpcBinding;
class VorClient;
struct CldbNodeList;

namespace clustermetrics {
class ExecuteCommandResponse;
enum CommandId : int;
}  // namespace clustermetrics

// One per client, attached on first use and owned by the client. Thread-safe: commands from any
// thread and node lists from the client's CLDB watch meet under hoststatsLock_, which is never held
// across a request. The bindings belong to the transport, which keeps them; this class only points
// at them.
class NodeCommands : public ClientAttachment {
 public:
  static constexpr size_t kMaxNodes = 50;
  static constexpr size_t kMaxAddresses = 100;  // Of all nodes together.
  static constexpr uint16_t kHoststatsPort = 1111;
  static constexpr int kNoNodeReached = -1;

  // Watches the client's CLDB node lists from now on.
  explicit NodeCommands(VorClient& client);
  ~NodeCommands() override;  // Stops watching, once no list is being handed over.

  static NodeCommands& Of(VorClient& client);

  // Runs the command as the current identity. The reply's status is 0 when a node took it, -1 when
  // none did, and the failure of adding the credentials, when that failed and nothing was sent.
  void executeCommand(clustermetrics::CommandId command, const std::string& args,
                      clustermetrics::ExecuteCommandResponse* reply);

  // Keeps the first kMaxNodes nodes and kMaxAddresses addresses, and rebuilds the bindings if
  // there are any already.
  void updateCldbHoststatsInfo(const CldbNodeList& nodes);

  // The node that the next command goes to first.
  uint32_t current_node() const;

 private:
  struct StoredNode {
    std::vector<IpAddr> addresses;
  };

  RpcBinding* BindingTo(const std::vector<IpAddr>& addresses, uint32_t flags) const;
  void createLocalHoststatsBinding();
  void createCldbHoststatsBindings();             // And marks them ready.
  void createCldbHoststatsBindingsWithoutLock();  // The caller holds hoststatsLock_.
  void EnsureBindings();
  RpcBinding* LocalFirst() const;  // Null unless the local service is to be tried first.

  // The binding at `index` modulo the count, and that index; null without nodes.
  RpcBinding* getCurrentHoststatsBinding(uint32_t* index) const;
  void setCurrentHoststatsBinding(uint32_t index);
  // Moves on by one, or says that `attempts` have covered every node and the first once more.
  RpcBinding* getNextHoststatsBinding(uint32_t* index, uint32_t attempts, bool* exhausted) const;

  VorClient& client_;

  mutable Mutex hoststatsLock_;
  bool hoststatsBindingsReady_ = false;             // Guarded by hoststatsLock_.
  RpcBinding* localHoststatsBinding_ = nullptr;     // Guarded by hoststatsLock_.
  bool useLocalHoststatsFirst_ = false;             // Guarded by hoststatsLock_; nothing sets it.
  std::vector<RpcBinding*> cldbHoststatsBindings_;  // Guarded by hoststatsLock_; node order.
  uint32_t curHoststatsBinding_ = 0;                // Guarded by hoststatsLock_.
  std::vector<StoredNode> nodes_;                   // Guarded by hoststatsLock_.
};

}  // namespace vorn::fs
