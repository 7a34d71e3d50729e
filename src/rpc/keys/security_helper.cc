/*
 * Makes sure that this process holds the server keys and tickets it needs, from files or from the
 * CLDBs. The populate calls share one path: they succeed at once if the cluster is not secure or
 * the credential is already there, otherwise build a `ServerKeyRetriever` from the CLDB ticket and
 * let it fetch and install what is wanted. One variant returns the result to its caller; the
 * others go through `StartRetrieval` and report to `done`. The state lives in the `Security`
 * singleton.
 */
#include "rpc/keys/security_helper.h"

#include "base/environment.h"
#include "base/error_text.h"
#include "dispatch/engine.h"
#include "dispatch/global_dispatch.h"
#include "proto/security.pb.h"
#include "rpc/keys/server_key_retriever.h"
#include "rpc/rpc_server.h"
#include "security/security.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

constexpr char kServerTicketFileName[] = "conf/vornserverticket";

Security& security() { return Security::GetSecurityInstance(); }

bool IsSecure(std::string_view cluster) {
  return security().cluster_options().IsSecurityEnabled(cluster);
}

// Writes to the trace of instance 0 if that exists, else to stderr. Both kinds of failure become
// EPERM, so the cause is found only in the printed line.
Status ReportUtilsFailure(const std::string& line) {
  RpcServer* server = RpcServer::Of(0);
  PrintFormat(server != nullptr ? server->trace().Stream() : stderr, "%s", line);
  return Status(EPERM);
}

// Asks for the CLDB ticket of `cluster`, whose user credentials the retriever takes. That ticket
// must be loaded already; without it the lookup's error is returned.
Result<ServerKeyRetriever> RetrieverFor(std::vector<RpcBinding*> cldbs, std::string_view cluster) {
  TicketAndKey ticket;
  VORN_TRY(security().GetTicketAndKeyForCluster(CldbKey, cluster, &ticket));
  std::erase(cldbs, nullptr);  // hosts without an address
  return ServerKeyRetriever(std::move(cldbs), ticket.usercreds());
}

// Loads the server ticket file first, so that the lookup of the CLDB ticket can find what the file
// holds.
Result<ServerKeyRetriever> KeyRetrieverFor(std::vector<RpcBinding*> cldbs,
                                           std::string_view cluster) {
  VORN_TRY(SecurityHelper::LoadVornServerTicketEntries());
  return RetrieverFor(std::move(cldbs), cluster);
}

void StartRetrieval(OperationBody body, RpcCompletion done) {
  // Read before the operation starts, because it names the caller's queue. The operation is given
  // this queue, and the completion compares it with the first RPC queue merely to decide on a log
  // line.
  const CpuQid origin = GlobalDispatch::HomeQueue();
  StartOperation({.pool = "ServerKeyReqToCLDBWA", .queue = origin}, std::move(body),
                 [origin, done = std::move(done)](Status status) {
                   if (origin != kRpcQueues[0]) {
                     SecurityDebug("Dispatching to CPU %d for the call back\n", origin);
                   }
                   done(status);
                 });
}

}  // namespace

std::string SecurityHelper::GetServerTicketFileLocation() {
  return StrFormat("%s/%s", VornHome(), kServerTicketFileName);
}

Status SecurityHelper::LoadVornServerTicketEntries() {
  return security().ticket_file().SetTicketAndKeyFile(GetServerTicketFileLocation());
}

Status SecurityHelper::AddNewVornServerTicketEntries() {
  return security().AddNewVornServerTicketEntries(GetServerTicketFileLocation());
}

Status SecurityHelper::SetTicketAndKeyWithEncodedString(std::string_view cluster,
                                                        std::string_view value) {
  return security().tickets().SetTicketAndKeyWithEncodedString(cluster, value);
}

Status SecurityHelper::PopulateYfsUtilsTicket(const std::string& path) {
  return PopulateYfsUtilsTicketForKey(path, CldbKey);
}

// Lets a utility act with a server's credentials: the key and ticket of `type` for the default
// cluster, read from `path`, are installed again under `YfsUtilKey`.
Status SecurityHelper::PopulateYfsUtilsTicketForKey(const std::string& path, ServerKeyType type) {
  if (const Status loaded = security().ticket_file().SetTicketAndKeyFile(path); !loaded.ok()) {
    return ReportUtilsFailure(StrFormat("Failed to set the server ticket file %s, err (%d) %s\n",
                                        path, loaded.code(), ErrorText(loaded.code())));
  }
  const std::string cluster = DefaultClusterName();
  TicketAndKey entry;
  if (const Status found = security().GetTicketAndKeyForCluster(type, cluster, &entry);
      !found.ok()) {
    return ReportUtilsFailure(StrFormat("Could not find ticketandkey entry err (%d) %s\n",
                                        found.code(), ErrorText(found.code())));
  }

  const std::string& key = entry.userkey().key();
  // The key goes in first, and the ticket is not tried if that fails. Either failure gives EPERM,
  // without a printed line.
  const bool installed = security().keys().SetKey(YfsUtilKey, key).ok() &&
                         InstallOwnTicket(YfsUtilKey, cluster, key, entry.usercreds()).ok();
  return installed ? Status::Ok() : Status(EPERM);
}

Status SecurityHelper::CheckTicketPresence(std::string_view cluster, ServerKeyType type) {
  SecurityDebug("Checking the presence of server ticket for cluster %s.\n", cluster);
  // Filled by the lookup and then dropped; only the status matters.
  TicketAndKey ticket;
  return security().GetTicketAndKeyForCluster(type, cluster, &ticket);
}

Status SecurityHelper::CheckKeyPresence(ServerKeyType type) {
  return security().keys().GetKey(type).status();
}

Status SecurityHelper::PopulateVornServerKeyAwait(std::vector<RpcBinding*> cldbs,
                                                  const std::string& cluster) {
  SecurityDebug("Call to populate the server key for cluster %s.\n", cluster);
  // The cheap checks come first, so an insecure cluster or a ticket in memory needs neither the
  // ticket file nor a CLDB.
  if (!IsSecure(cluster)) {
    return Status::Ok();
  }
  if (CheckTicketPresence(cluster, ServerKey).ok()) {
    SecurityInfo("Server Ticket already present.\n");
    return Status::Ok();
  }
  VORN_ASSIGN(const ServerKeyRetriever retriever, KeyRetrieverFor(std::move(cldbs), cluster));
  SecurityDebug("Dispatching the sync call to populate the server key to RpC CPU\n");
  const Status result = retriever.GetAndInstallServerKeyAndTicket(cluster);
  SecurityDebug("Waking up the sync populate server key call\n");
  return result;
}

void SecurityHelper::PopulateVornServerKey(std::vector<RpcBinding*> cldbs,
                                           const std::string& cluster, bool check_key_only,
                                           RpcCompletion done) {
  SecurityDebug("Call to populate the server key for cluster %s.\n", cluster);
  // `check_key_only` picks what counts as present. With the key held but no ticket, true completes
  // with success at once, while false goes on to fetch. Early results, good or bad, run `done` on
  // the caller's thread before this returns, so the caller must not hold a lock that `done` takes,
  // and `done` must not be empty.
  if (!IsSecure(cluster) ||
      (check_key_only ? CheckKeyPresence(ServerKey) : CheckTicketPresence(cluster, ServerKey))
          .ok()) {
    done(Status::Ok());
    return;
  }
  const Result<ServerKeyRetriever> retriever = KeyRetrieverFor(std::move(cldbs), cluster);
  if (!retriever.ok()) {
    done(retriever.status());
    return;
  }
  SecurityDebug("Dispatching the async call to populate server key to RPC CPU\n");
  // Captures copies of the retriever and the cluster name, so the operation does not depend on
  // this call's locals or arguments.
  StartRetrieval([=] { return retriever->GetAndInstallServerKeyAndTicket(cluster); },
                 std::move(done));
}

// Two clusters play a part: `cluster` decides whether security is on and supplies the CLDB ticket
// for the request, while `ticket_cluster` is the one whose ticket is looked up and fetched.
void SecurityHelper::PopulateVornServerTicket(std::vector<RpcBinding*> cldbs,
                                              const std::string& cluster,
                                              const std::string& ticket_cluster, ServerKeyType type,
                                              RpcCompletion done) {
  SecurityDebug("Call to populate the ticket for cluster %s.\n", ticket_cluster);
  if (!IsSecure(cluster) || CheckTicketPresence(ticket_cluster, type).ok()) {
    done(Status::Ok());
    return;
  }
  // Uses `RetrieverFor` directly, so the ticket file is not read here and the CLDB ticket must be
  // in memory by now. A type outside the enum gives EINVAL, which reaches the caller through
  // `done`.
  const Result<ServerKeyRetriever> retriever =
      ServerKeyType_IsValid(type) ? RetrieverFor(std::move(cldbs), cluster) : Status(EINVAL);
  if (!retriever.ok()) {
    done(retriever.status());
    return;
  }
  SecurityDebug("Dispatching the async call to populate ticket to RPC CPU\n");
  StartRetrieval([=] { return retriever->GetAndInstallTicket(ticket_cluster, type); },
                 std::move(done));
}

}  // namespace vorn::fs
