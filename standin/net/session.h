#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "standin/net/authority.h"

namespace vorn::standin {

// What a node keeps about one binding of a client, which authenticates once for all its
// connections. Any thread may use it.
class Session {
 public:
  Session(TicketHolder holder, std::string peer_address);

  const std::string& peer_address() const { return peer_address_; }

  TicketHolder holder() const;
  void SetHolder(TicketHolder holder);

  // The key for what the node sends.
  std::string key() const;

  // Finds the key that `fits` among the current, the next and the previous one. A client that uses
  // the next key has accepted it, so that one becomes current.
  std::optional<std::string> FindKey(const std::function<bool(const std::string&)>& fits);

  struct Proposal {
    std::string key;
    uint32_t generation = 0;
  };

  // The key that the node wants to change to; the same one until a change has happened.
  Proposal Propose();

  // Changes to the key that the client proposed, unless the proposal is out of date.
  void Accept(const Proposal& proposal);

  // A connection id belongs to one connection at a time. False when it is taken.
  bool ClaimConnectionId(uint32_t id);
  void ReleaseConnectionId(uint32_t id);

 private:
  void ChangeToNextKey();  // Needs mutex_.

  const std::string peer_address_;

  mutable std::mutex mutex_;  // Guards all that follows.
  TicketHolder holder_;
  std::string key_;
  std::string previous_key_;
  std::string next_key_;
  uint32_t generation_ = 0;
  std::set<uint32_t> connection_ids_;
};

// The sessions of one node. Any thread may use it.
class SessionTable {
 public:
  void Add(uint64_t peer_id, std::shared_ptr<Session> session);

  // The session of that client that knows `key`, or null.
  std::shared_ptr<Session> Find(uint64_t peer_id, std::string_view key) const;

  void Clear();

 private:
  mutable std::mutex mutex_;
  std::multimap<uint64_t, std::shared_ptr<Session>> sessions_;  // Guarded by mutex_.
};

}  // namespace vorn::standin
