/*
 * Updates the process's blacklist, then has every RPC instance close the connections it now
 * forbids. The update comes before the sweeps are posted, so each sweep checks tickets against the
 * new entries. `PartsDone` gathers the sweeps into one completion.
 */
#include "rpc/blacklisting.h"

#include <memory>
#include <vector>

#include "proto/security.pb.h"
#include "rpc/back_on_this_queue.h"
#include "rpc/binding/channel.h"
#include "rpc/parts_done.h"
#include "rpc/rpc_server.h"
#include "security/security.h"

namespace vorn::fs {
namespace {

bool HasBlacklistedPeer(RpcConnection& connection) {
  RpcChannel& channel = connection.channel();
  const auto ticket = channel.tickets().peer();
  // A peer that has shown no ticket cannot match, so its connection stays.
  if (!ticket || !Security::GetSecurityInstance().blacklist().IsTicketBlacklisted(*ticket)) {
    return false;
  }
  RPC_TRACE(1, "Closing connection to [%s]:%u for uid %u because the ticket is blacklisted\n",
            connection.addr(), channel.peer().port, ticket->usercreds().uid());
  return true;
}

// All are chosen before any is closed, since that may make their binding forget its peer's ticket.
void CloseBlacklistedConnections(RpcServer& server) {
  std::vector<RpcConnection*> connections = server.sockets().Connections();
  std::erase_if(connections, [](RpcConnection* it) { return !HasBlacklistedPeer(*it); });
  for (RpcConnection* connection : connections) {
    connection->CloseConnection(Status(ECONNABORTED));
  }
}

}  // namespace

void BlacklistUsersAndCloseConnections(std::span<const BlacklistEntry> entries, bool replace,
                                       RpcCompletion done) {
  Security::GetSecurityInstance().blacklist().UpdateBlacklistedAe(entries, replace);

  // Wrapped here, on the caller's thread, because the queue to return to is the caller's and the
  // sweeps run elsewhere.
  const auto sweep = std::make_shared<PartsDone>(BackOnThisQueue(std::move(done)));
  for (int instance = 0; instance < kMaxRpcInstances; ++instance) {
    if (RpcServer* server = RpcServer::Of(instance)) {
      sweep->Begin();
      server->Post([server, sweep] {
        CloseBlacklistedConnections(*server);
        sweep->End();
      });
    }
  }
  // Ends the part that stands for the loop, so early sweeps cannot finish the job; with no
  // instance running, this is what completes it.
  sweep->End();
}

void RemoveFromBlacklist(std::span<const uint32_t> uids) {
  Security::GetSecurityInstance().blacklist().RemoveBlacklistedAe(uids);
}

}  // namespace vorn::fs
