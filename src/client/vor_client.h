#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "client/client_handle.h"
#include "client/client_options.h"
#include "client/client_usage.h"
#include "client/credentials.h"
#include "client/request_options.h"
#include "client/server_features.h"
#include "client/ticket_keeper.h"
#include "dispatch/periodic_thread.h"
#include "dispatch/sleep.h"

namespace vorn::fs {

class CidCache;
class ListInterfaceInfo;
struct CldbNodeList;

// The client of one cluster. It is only the core: the cluster, the default identity, the location
// cache, the request loop and the monitor. What the upper layers keep for it, they attach.
//
// Get one from connect.h. Any thread or fiber may call it, except an RPC thread.
class VorClient : public std::enable_shared_from_this<VorClient> {
 public:
  // Makes a client and binds it to its cluster. The process must have started up.
  static Result<std::shared_ptr<VorClient>> GetClient(ClientOptions options);

  // Lets go of a client and, if that was its last owner, waits until it is destroyed. When the last
  // owner goes in any other way, which may be on one of the client's own threads or on a queue, the
  // destruction takes place on a new thread.
  static void PutClient(std::shared_ptr<VorClient> client);

  ~VorClient();

  // Sends a request to a server of `fid`'s container, and again for as long as the reply policy
  // says: under hard mount, until the cluster answers or the client stops. A request without
  // credentials gets the current identity's. Success means that a reply with status 0 arrived;
  // another status is returned as the failure, and `reply` then holds the last reply, if any.
  //
  // The body of an asynchronous operation gets the call-back form's policy and log lines.
  template <typename Request, typename Reply>
  Status Call(uint16_t procedure, const Fid& fid, Request& request, Reply* reply,
              const RequestOptions& options) {
    if constexpr (requires { request.mutable_creds(); }) {
      if (options.add_credentials && !request.has_creds()) {
        VORN_TRY(credentials().AddCredentials(request.mutable_creds()));
      }
    }
    return Send({procedure, fid, &request, reply, [reply] { return Status(reply->status()); }},
                options);
  }

  // The same without types, and without adding credentials.
  Status Send(const Exchange& exchange, const RequestOptions& options);

  // This client's T, a ClientAttachment.
  template <typename T>
  T& Attached() {
    return attachments_.Get<T>();
  }

  Credentials& credentials() { return credentials_; }
  CidCache& cid_cache() { return *cid_cache_; }
  TicketKeeper& tickets() { return tickets_; }
  ServerFeatures& server_features() { return server_features_; }
  ClientUsage& usage() { return usage_; }

  // Tells `watcher` of the CLDB nodes that the last root lookup named, if one has, and then of each
  // new list, in the order they come. There is one watcher; a new one replaces it. It runs with no
  // lock of the location cache held, and must not wait.
  void WatchCldbNodes(std::function<void(const CldbNodeList&)> watcher);

  // Set when the client is being destroyed. Every loop and pause must watch it.
  const StopFlag& stop_flag() const { return stop_; }

  const std::string& cluster_name() const { return options_.cluster_name; }
  const std::string& mount_prefix() const { return mount_prefix_; }          // "/vorn/<cluster>".
  const std::string& root_volume_name() const { return root_volume_name_; }  // May be empty.
  uint32_t root_cid() const { return root_cid_; }
  int64_t create_time_sec() const { return create_time_sec_; }
  const ClientOptions& options() const { return options_; }

  bool secure() const { return secure_; }
  bool hard_mount() const;
  bool fixed_server() const { return options_.fixed_server; }
  bool name_cache_disabled() const { return options_.disable_name_cache; }
  bool dirent_cache_disabled() const {
    return options_.disable_name_cache || options_.disable_dirent_cache;
  }

  // False for an hour after a server has refused RDMA.
  bool supports_rdma() const { return server_features_.supports_rdma(); }

  // Where the coordination service is, for 30 minutes after a root lookup or a caller has said so.
  std::optional<std::string> zk_connect_string(bool however_old = false) const;
  void SetZkConnectString(const std::string& text);

  // A host asks these of every client. This library measures no memory, keeps no host statistics
  // and registers no interfaces of its own, and a name alone proves no right to act for a user.
  static int GetPhysMemMb() { return 0; }
  static bool IsHostStatsLocal() { return false; }
  static void GetInterfaces(ListInterfaceInfo* /*out*/) {}
  static void CheckImpersonation(std::string_view /*user_name*/) {}

  // Starts as the option says; every Java open sets it anew.
  std::atomic<bool>& async_subscription_callback_enabled() { return async_subscription_callback_; }

 private:
  class CacheOwner;

  explicit VorClient(ClientOptions options);

  bool ShouldHonourToken() const;
  Status Init();
  Result<uint32_t> BindToCluster();
  Status PopulateServerTicketAndKey();
  void StartMonitorThread();
  void MonitorPass();

  const ClientOptions options_;
  const std::string mount_prefix_;
  const bool secure_;
  const int64_t create_time_sec_;

  // Written by Init.
  std::string root_volume_name_;
  uint32_t root_cid_ = 0;

  std::atomic<bool> async_subscription_callback_ = options_.async_subscription_callback_enabled;
  StopFlag stop_;
  ClientUsage usage_;
  ServerFeatures server_features_;
  const std::unique_ptr<CacheOwner> cache_owner_;
  const std::unique_ptr<CidCache> cid_cache_;
  Credentials credentials_;
  TicketKeeper tickets_;
  PeriodicThread monitor_;
  ClientAttachments attachments_{*this};  // Last, so that they go before the rest.
};

// Installs what serves the debug program. Each new client runs it if VORN_ENABLE_CLIENT_DEBUG_TOOL
// is 1.
void SetDebugProgramExporter(void (*exporter)());
bool IsClientDebugToolEnabled();

// The oldest client of the process, if there is one.
ClientHandle GetClientforDebug();

}  // namespace vorn::fs
