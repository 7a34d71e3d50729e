/*
 * Keeps both tickets of a binding under one mutex. Readers receive shared pointers, so a ticket in
 * use stays alive when another replaces it. Our own ticket is fetched on demand through Security,
 * while the peer's is installed from outside together with the rights derived from it.
 */
#include "rpc/binding/binding_tickets.h"

#include <unistd.h>

#include "proto/security.pb.h"
#include "security/security.h"

namespace vorn::fs {

std::string BindingTickets::cluster_name() const {
  MutexLock lock(mutex_);
  return cluster_name_;
}

ServerKeyType BindingTickets::key_type() const {
  MutexLock lock(mutex_);
  return key_type_;
}

void BindingTickets::SetCluster(const std::string& cluster_name, ServerKeyType key_type) {
  MutexLock lock(mutex_);
  // The first name that isn't empty wins and fixes the key type with it.
  if (cluster_name_.empty()) {
    cluster_name_ = cluster_name;
    key_type_ = key_type;
  }
}

std::shared_ptr<const TicketAndKey> BindingTickets::own() const {
  MutexLock lock(mutex_);
  return own_;
}

std::optional<RpcKey> BindingTickets::OwnUserKey() const {
  const auto ticket = own();
  return ticket ? RpcKey::From(ticket->userkey().key()) : std::nullopt;
}

std::shared_ptr<const TicketAndKey> BindingTickets::Reload() {
  // The name and key type are read under separate locks, which is sound because neither changes
  // once the name is set. Security is then asked without holding the mutex.
  const std::string cluster = cluster_name();
  if (cluster.empty()) {
    return own();
  }
  auto fresh = std::make_shared<TicketAndKey>();
  const Status found =
      Security::GetSecurityInstance().GetTicketAndKeyForCluster(key_type(), cluster, fresh.get());

  MutexLock lock(mutex_);
  // If the fetch fails, the previous ticket stays in place and is returned.
  if (found.ok()) {
    own_ = std::move(fresh);
  }
  return own_;
}

std::shared_ptr<const TicketAndKey> BindingTickets::OwnOrReload() {
  auto ticket = own();
  return ticket ? ticket : Reload();
}

std::shared_ptr<const Ticket> BindingTickets::peer() const {
  MutexLock lock(mutex_);
  return peer_;
}

CallerRights BindingTickets::peer_rights() const {
  MutexLock lock(mutex_);
  return peer_rights_;
}

void BindingTickets::SetPeer(std::shared_ptr<const Ticket> ticket, ServerKeyType sealed_with) {
  static const uid_t myUid = getuid();
  const bool privileged =
      ticket->usercreds().uid() == myUid || ticket->canimpersonate() || sealed_with == ClusterKey;
  const bool lists_ids = !ticket->idlista().empty() || !ticket->idlistb().empty();

  MutexLock lock(mutex_);
  // Each new ticket sets these two rights afresh, whereas flag_b stays set once any ticket has
  // granted it.
  peer_rights_.privileged = privileged;
  peer_rights_.privileged_with_ids = privileged && lists_ids;
  peer_rights_.flag_b |= ticket->localuserresolution();
  peer_ = std::move(ticket);
}

void BindingTickets::ClearPeer() {
  MutexLock lock(mutex_);
  peer_.reset();
}

void BindingTickets::GrantPrivilege() {
  MutexLock lock(mutex_);
  peer_rights_.privileged = true;
}

}  // namespace vorn::fs
