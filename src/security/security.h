#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "security/blacklist.h"
#include "security/cluster_options.h"
#include "security/key_store.h"
#include "security/process_user.h"
#include "security/ticket_store.h"
#include "security/user_ticket_file.h"

namespace vorn::fs {

// The process's keys, tickets, cluster options and blacklist. It is made on first use, which loads
// OpenSSL, and is never destroyed. Each member may be used from any thread.
//
// What needs no state lies beside it: encryption.h, random.h, digest.h and ticket.h.
class Security {
 public:
  static Security& GetSecurityInstance();

  KeyStore& keys() { return keys_; }
  TicketAndKeyStore& tickets() { return tickets_; }
  UserTicketFile& ticket_file() { return ticket_file_; }
  Blacklist& blacklist() { return blacklist_; }
  VornClusterOptions& cluster_options() { return cluster_options_; }
  ProcessUser& process_user() { return process_user_; }

  // The ticket to show to `cluster`, from the user's ticket file as it is now, or else from what
  // was stored earlier. ENOENT if there is none or the file is damaged, EINVAL for a bad type.
  Status GetTicketAndKeyForCluster(ServerKeyType type, std::string_view cluster, TicketAndKey* out);

  // The same by position; see TicketAndKeyStore. The file is read only if there is no such entry.
  Status GetTicketAndKeyEntry(ServerKeyType type, size_t index, std::string* cluster,
                              TicketAndKey* out);

  // Adds the lines of a server ticket file, which does not become the file that is watched.
  Status AddNewVornServerTicketEntries(const std::string& path);

 private:
  Security();

  ProcessUser process_user_;
  KeyStore keys_;
  TicketAndKeyStore tickets_;
  UserTicketFile ticket_file_{tickets_, process_user_.euid()};
  Blacklist blacklist_;
  VornClusterOptions cluster_options_;
};

}  // namespace vorn::fs
