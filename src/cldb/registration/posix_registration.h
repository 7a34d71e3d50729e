#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_addr.h"
#include "base/status.h"
#include "cldb/registration/referrals.h"

namespace vorn::fs {

class CidCache;
class FCClusterConfParser;

// A process that mounts the file system, or serves it over NFS.
struct PosixNode {
  bool is_nfs_server = false;
  std::string mount_path = {};
  std::string owner = {};
  std::string install_dir = {};  // Holds the files "hostname" and "hostid".
  std::vector<IpAddr> addresses = {};
  uint64_t id = 0;  // 0 to have one derived from the host id.
};

struct RegistrationOutcome {
  Status status;
  uint64_t id = 0;       // 0 if the registration ended before it had one.
  bool gave_up = false;  // The host has no id, or the CLDB did not accept the node.
};

// What an accepted heartbeat brings for the host.
struct HeartbeatNews {
  bool register_again = false;
  std::optional<uint32_t> caller_value;
  std::optional<bool> supports_rdma;
};

// Makes a client known to the master CLDB as a node, and acts on what the replies bring: commands,
// the clusters of the global namespace, and referrals. The host decides when; the calls wait, under
// hard mount without end.
class PosixRegistration {
 public:
  PosixRegistration(CidCache& cache, FCClusterConfParser& table) : cache_(cache), table_(table) {}

  // Ends the process, with status 1, if the node has no address.
  RegistrationOutcome RegisterPosixClient(const PosixNode& node);

  Result<HeartbeatNews> PosixClientHeartbeat(uint64_t id, bool is_nfs_server);

  void StopReferralMonitor() { referral_monitor_.Stop(); }

 private:
  CidCache& cache_;
  FCClusterConfParser& table_;
  ReferralMonitor referral_monitor_;
};

}  // namespace vorn::fs
