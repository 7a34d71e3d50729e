#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dispatch/mutex.h"
#include "rpc/call_context.h"
#include "rpc/rpc_key.h"

namespace vorn::fs {

class Ticket;
class TicketAndKey;

// The tickets of one binding: the one we show to the peer, which its cluster and key type select,
// and the one that the peer has shown to us. Any thread.
class BindingTickets {
 public:
  BindingTickets(std::string cluster_name, ServerKeyType key_type)
      : cluster_name_(std::move(cluster_name)), key_type_(key_type) {}

  std::string cluster_name() const;
  ServerKeyType key_type() const;

  // Has no effect once the cluster is known.
  void SetCluster(const std::string& cluster_name, ServerKeyType key_type);

  // Our ticket, or null.
  std::shared_ptr<const TicketAndKey> own() const;
  std::optional<RpcKey> OwnUserKey() const;

  // Replaces our ticket with the cluster's current one, if there is one, and returns `own`.
  std::shared_ptr<const TicketAndKey> Reload();
  std::shared_ptr<const TicketAndKey> OwnOrReload();

  // The peer's ticket, or null.
  std::shared_ptr<const Ticket> peer() const;
  CallerRights peer_rights() const;

  // Installs a ticket that has passed its checks, and grants what it allows.
  void SetPeer(std::shared_ptr<const Ticket> ticket, ServerKeyType sealed_with);
  void ClearPeer();
  void GrantPrivilege();

 private:
  mutable Mutex mutex_;  // guards all below
  std::string cluster_name_;
  ServerKeyType key_type_;
  std::shared_ptr<const TicketAndKey> own_;
  std::shared_ptr<const Ticket> peer_;
  CallerRights peer_rights_;
};

}  // namespace vorn::fs
