#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"

namespace vorn::fs {

class Credentials;
class TicketAndKey;
enum ServerKeyType : int;

// Keeps a client's ticket good: fetches one with the single-sign-on token when it runs out, and
// when the ticket file changes, has the credentials and the open connections follow. Its calls may
// wait, and come from whoever makes the client and then from the monitor thread.
class TicketKeeper {
 public:
  struct Options {
    std::string cluster_name;
    ServerKeyType key_type;
    bool secure = false;
    std::optional<std::string> token_path;  // Counts only if it can be read now.
  };

  TicketKeeper(Credentials& credentials, Options options);

  // Refreshes that are still under way no longer touch the credentials.
  ~TicketKeeper();

  // Makes sure that there is a valid ticket. EPERM when the ticket file cannot be used, which a
  // cluster without security never has; ENOENT when there is no token either.
  Status CheckAndGetTicket();

  // The same for a ticket that must last `margin_seconds` more.
  Status CheckAndRenewTicket(int margin_seconds);

  // Acts on a ticket that has changed since the last call.
  void FollowTicketFile();

  bool HasValidUserTicket() const;
  Status GetTicketUsingToken() const;

 private:
  struct Refreshes;

  Status ReadTicket(TicketAndKey* ticket) const;
  std::string SealedTicket() const;
  Status InitTicketRefresh(int64_t updated_at);
  Status NoTicketNoToken() const;

  Credentials& credentials_;
  const std::string cluster_name_;
  const ServerKeyType key_type_;
  const std::optional<std::string> token_path_;
  const std::string ticket_path_;
  const std::shared_ptr<Refreshes> refreshes_;

  // What the credentials and connections go by.
  int64_t ticket_refresh_time_ = 0;
  std::string sealed_ticket_;
};

}  // namespace vorn::fs
