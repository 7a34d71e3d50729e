#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "standin/table.h"

namespace vorn::fs::cldb {
class ClusterGroupConf;
class ExternalNfsServer;
class FileServerCommand;
class FileServerRegisterResponse;
}  // namespace vorn::fs::cldb

namespace vorn::standin {

// A POSIX client that has registered.
struct ClientRecord {
  uint64_t id = 0;
  std::string hostname = {};
  std::string mount_path = {};
  uint64_t heartbeats = 0;
};

// The registered clients, and what the CLDB has to tell them. Any thread may use it.
class ClientRegistry {
 public:
  ClientRegistry();
  ~ClientRegistry();

  // A heartbeat of a client that is not here is told to register again.
  Table<ClientRecord> clients;

  // Goes out once, with the next reply to a registration or a heartbeat.
  void QueueCommand(const fs::cldb::FileServerCommand& command);

  // These go out with every such reply, and the clusters also with the cluster-group list.
  void AddCluster(const fs::cldb::ClusterGroupConf& cluster);
  void AddReferral(const fs::cldb::ExternalNfsServer& referral);
  void ClearClusterGroup();

  // The commands, clusters and referrals, in the one message that has room for them all.
  fs::cldb::FileServerRegisterResponse PeekNews() const;
  fs::cldb::FileServerRegisterResponse TakeNews();

 private:
  mutable std::mutex mutex_;
  const std::unique_ptr<fs::cldb::FileServerRegisterResponse> news_;  // Guarded by mutex_.
};

}  // namespace vorn::standin
