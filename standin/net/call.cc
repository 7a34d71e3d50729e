/*
 * Ties a request to the session it came in on, which decides whom the request acts for and
 * supplies the keys for its payloads.
 */
#include "standin/net/call.h"

#include "standin/net/cipher.h"
#include "standin/net/session.h"

namespace vorn::standin {

Call::Call(NodeId node, Slice payload, bool is_local, Session* session)
    : node_(node), payload_(std::move(payload)), is_local_(is_local), session_(session) {}

void Call::Identify(std::optional<Credentials> claimed) {
  caller_ = std::move(claimed);
  if (session_ == nullptr) return;
  TicketHolder holder = session_->holder();
  // A ticket for uid 5 without impersonation turns a claim of uid 7 into the ticket's user.
  if (!caller_ || (caller_->uid != holder.user.uid && !holder.can_impersonate)) {
    caller_ = std::move(holder.user);
  }
}

std::string Call::Seal(const Payload& plain) const { return standin::Seal(session_->key(), plain); }

std::optional<std::string> Call::Unseal(std::string_view sealed) const {
  std::optional<std::string> plain;
  if (session_ == nullptr) return plain;
  // The result tells FindKey whether this key opened the bytes.
  session_->FindKey([&](const std::string& key) {
    plain = standin::Unseal(key, sealed);
    return plain.has_value();
  });
  return plain;
}

}  // namespace vorn::standin
