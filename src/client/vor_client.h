#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "client/client_handle.h"
#include "client/credentials.h"
#include "client/request_options.h"
#include "dispatch/sleep.h"

namespace vorn::fs {

class CidCache;

// The client of one cluster. It is only the core: the cluster, the default identity, the location
// cache, the request loop and the monitor. What the upper layers keep for it, they attach.
//
// Get one from connect.h. Any thread or fiber may call it, except an RPC thread.
class VorClient : public std::enable_shared_from_this<VorClient> {
 public:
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

  // The same without types. Raw bytes have no messages and travel by `RequestOptions::prepare`.
  struct Exchange {
    uint16_t procedure = 0;
    Fid fid;
    const RpcMessage* request = nullptr;
    RpcMessage* reply = nullptr;  // Cleared before each send.
    std::function<Status()> reply_status;
  };
  Status Send(const Exchange& exchange, const RequestOptions& options);

  // This client's T, a ClientAttachment.
  template <typename T>
  T& Attached() {
    return attachments_.Get<T>();
  }

  Credentials& credentials();
  CidCache& cid_cache();

  // Set when the client is being destroyed. Every loop and pause must watch it.
  const StopFlag& stop_flag() const;

  const std::string& cluster_name() const;
  const std::string& mount_prefix() const;      // "/vorn/" and the cluster's name.
  const std::string& root_volume_name() const;  // Empty for a client of one given server.
  uint32_t root_cid() const;

  bool secure() const;
  bool hard_mount() const;
  bool fixed_server() const;
  bool name_cache_disabled() const;
  bool dirent_cache_disabled() const;
  int64_t create_time_sec() const;

  // False for an hour after a server has refused RDMA.
  bool supports_rdma() const;

 private:
  ClientAttachments attachments_{*this};
};

}  // namespace vorn::fs
