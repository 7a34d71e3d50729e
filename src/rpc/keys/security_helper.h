#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rpc/call_options.h"
#include "vorn/export.h"

namespace vorn::fs {

class RpcBinding;
enum ServerKeyType : int;

// Gets a process that acts for the platform itself its server key and server tickets: from the
// server ticket file, or from a CLDB (see ServerKeyRetriever for the results). Any thread.
class VORN_EXPORT SecurityHelper {
 public:
  // conf/vornserverticket under the install directory.
  static std::string GetServerTicketFileLocation();

  // Both load that file. The first also makes it the process's ticket file.
  static Status LoadVornServerTicketEntries();
  static Status AddNewVornServerTicketEntries();

  static Status SetTicketAndKeyWithEncodedString(std::string_view cluster, std::string_view value);

  // Makes the YfsUtilKey key and ticket of the default cluster out of its ticket in `path`: the
  // CldbKey one, or that of `type`. Every failure is EPERM, with its cause in the RPC log.
  static Status PopulateYfsUtilsTicket(const std::string& path = GetServerTicketFileLocation());
  static Status PopulateYfsUtilsTicketForKey(const std::string& path, ServerKeyType type);

  // ENOENT if there is none, EINVAL for a bad type.
  static Status CheckTicketPresence(std::string_view cluster, ServerKeyType type);
  static Status CheckKeyPresence(ServerKeyType type);

  // Unless the cluster is plain or the process has a ServerKey ticket for it, fetches the server
  // key as the user of the server ticket file and makes such a ticket. Waits.
  static Status PopulateVornServerKeyAwait(std::vector<RpcBinding*> cldbs,
                                           const std::string& cluster);

  // The two below return at once. Where no CLDB is asked, `done` has run by then; else it runs on
  // the caller's dispatch queue, or on a work queue for a caller without one.

  // With `check_key_only` it is a key, not a ticket, that makes the request needless.
  static void PopulateVornServerKey(std::vector<RpcBinding*> cldbs, const std::string& cluster,
                                    bool check_key_only, RpcCompletion done);

  // Fetches from the CLDBs of `cluster` a ticket for `ticket_cluster`, unless the process has one.
  static void PopulateVornServerTicket(std::vector<RpcBinding*> cldbs, const std::string& cluster,
                                       const std::string& ticket_cluster, ServerKeyType type,
                                       RpcCompletion done);
};

}  // namespace vorn::fs
