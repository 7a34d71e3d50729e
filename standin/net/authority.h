#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "standin/credentials.h"

namespace vorn::fs {
class TicketAndKey;
enum ServerKeyType : int;
}  // namespace vorn::fs

namespace vorn::standin {

struct TicketOptions {
  Credentials user = Credentials::OfProcess();
  fs::ServerKeyType key_type{1};  // ServerKey, as in every user's ticket.

  // Seconds since the epoch. By default a ticket is created now and lasts for `lifetime`.
  std::optional<uint64_t> creation_time = {};
  std::chrono::seconds lifetime = std::chrono::days(365);  // Negative for an expired ticket.
  std::chrono::seconds max_renewal = {};

  bool blacklistable = false;
  bool can_impersonate = false;
  bool local_user_resolution = false;
  std::vector<std::string> addresses = {};  // From where it may be used; empty for anywhere.

  // With either list, a request for another user needs an impersonation message.
  std::vector<uint32_t> impersonated_uids = {};
  std::vector<uint32_t> impersonated_gids = {};
};

// What a server learns from a valid ticket.
struct TicketHolder {
  Credentials user = {};
  std::string user_key = {};
  bool can_impersonate = false;
};

// The server keys of one cluster, and with them its tickets. Time is that of the library's clock,
// so it moves with a test clock. Any thread may use it.
class Authority {
 public:
  // Starts with a random key of each type.
  Authority();

  std::string key(fs::ServerKeyType type) const;

  // Replaces a key. An empty one makes tickets of its type fail for want of a key.
  void SetKey(fs::ServerKeyType type, std::string key);

  fs::TicketAndKey Issue(const TicketOptions& options = {}) const;

  // What a client sends along to act for `uid` under a ticket that restricts impersonation.
  std::string IssueImpersonation(uint32_t uid) const;

  // Checks a ticket that came from `peer_address`. ENOENT without the key, ETIME when it has
  // expired, EKEYREVOKED when it is blacklisted, otherwise EINVAL.
  fs::Result<TicketHolder> Open(std::string_view ticket, const std::string& peer_address) const;

  // Revokes the user's blacklistable tickets that were created up to `time_ms`.
  void Blacklist(uint32_t uid, uint64_t time_ms);
  std::map<uint32_t, uint64_t> blacklist() const;

 private:
  static constexpr size_t kKeyTypes = 4;

  bool IsBlacklisted(uint32_t uid, uint64_t creation_time) const;

  mutable std::mutex mutex_;
  std::array<std::string, kKeyTypes> keys_;  // Guarded by mutex_.
  std::map<uint32_t, uint64_t> blacklist_;   // Guarded by mutex_.
};

}  // namespace vorn::standin
