#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "base/ip_addr.h"
#include "base/status.h"
#include "cldb/cache_settings.h"
#include "dispatch/sleep.h"

namespace vorn::fs {

class CredentialsMsg;
struct CldbNodeList;
enum IPType : int;
enum ServerKeyType : int;

// What a location cache needs of the client that owns it. Called on any thread or fiber, with no
// lock of the cache held.
class CidCacheOwner {
 public:
  // Fills in the credentials of the current identity. May ask the CLDB about a user.
  virtual Status AddCredentials(CredentialsMsg* creds) = 0;

  // Once it is set, pauses end and every retry loop returns ECANCELED.
  virtual const StopFlag& stop_flag() const = 0;

  // Whether the cluster table lists this address and port as a CLDB of the client's cluster.
  virtual bool ClusterContainsIP(const IpAddr& address, int port) const = 0;

  // The process's own address; invalid when it has none.
  virtual IpAddr ClientIp() const = 0;

  // A root lookup has named the coordination service.
  virtual void SetZkConnectString(const std::string& /*text*/) {}

  // A CLDB has sent the list of its peers.
  virtual void updateCldbHoststatsInfo(const CldbNodeList& /*nodes*/) {}

 protected:
  ~CidCacheOwner() = default;
};

struct CidCacheOptions {
  std::string cluster_name = {};
  ServerKeyType key_type = static_cast<ServerKeyType>(1);  // ServerKey; shown to the CLDBs.
  bool fixed_server = false;         // The client talks to one file server and never fails over.
  bool disable_name_cache = false;   // Volume roots are not remembered.
  bool use_single_yfs_port = false;  // File servers' secondary ports are not used.
  std::string record_directory = kTempPath;  // Holds the record of unreachable CLDBs.
};

// Which of a node's addresses the client can reach: a set of these bits.
inline constexpr int kInternalAddresses = 1;
inline constexpr int kExternalAddresses = 2;

// What the parts of one location cache have in common. Thread-safe.
class CacheContext {
 public:
  CacheContext(CidCacheOwner& owner, CidCacheOptions options)
      : owner_(owner), options_(std::move(options)) {}

  CidCacheOwner& owner() const { return owner_; }
  const CidCacheOptions& options() const { return options_; }
  const std::string& cluster_name() const { return options_.cluster_name; }

  const StopFlag* stop() const { return &owner_.stop_flag(); }
  Status CheckRunning() const { return Status(stop()->IsSet() ? ECANCELED : 0); }

  // Under hard mount requests are retried without end. Off until Init has succeeded.
  bool hard_mount() const { return hardMount_; }
  void set_hard_mount(bool on) { hardMount_ = on; }

  // Learnt from the first root lookup.
  int ip_type_flags() const { return ipTypeFlags_; }
  void set_ip_type_flags(int flags) { ipTypeFlags_ = flags; }
  IPType getIPType() const;

  // Container lookups also ask for the servers' tiering gateways.
  bool need_trel_gw_info() const { return needTrelGwInfo_; }
  void set_need_trel_gw_info(bool on) { needTrelGwInfo_ = on; }

  // Whether a binding was asked for, or a CLDB called, since the last TakeActivity.
  bool TakeActivity() { return active_.exchange(false); }
  void NoteActivity();

 private:
  CidCacheOwner& owner_;
  const CidCacheOptions options_;
  std::atomic<bool> hardMount_ = false;
  std::atomic<int> ipTypeFlags_ = kInternalAddresses;
  std::atomic<bool> needTrelGwInfo_ = false;
  std::atomic<bool> active_ = false;
};

}  // namespace vorn::fs
