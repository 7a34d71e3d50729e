#pragma once

#include <optional>
#include <string>

#include "base/ip_addr.h"

namespace vorn::fs {

class GetJwtTicketResponse;

// The arguments of a login, with their defaults applied.
struct LoginOptions {
  std::optional<std::string> user;
  std::string token_path;
  std::optional<std::string> refresh_token_path;
  std::string ticket_path;
  std::string clusters_file;  // Empty for the installed one.
  std::string trust_store;
  bool debug = false;
};

// Sends the tokens, as their files hold them now, to the login service of one CLDB. True for a
// sound reply without an error code; otherwise the reason goes to standard error.
bool ExchangeToken(const LoginOptions& options, const IpAddr& cldb, GetJwtTicketResponse* reply);

}  // namespace vorn::fs
