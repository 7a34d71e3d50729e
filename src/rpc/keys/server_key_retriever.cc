/*
 * Fetches server keys and tickets from the CLDBs of a cluster and puts them into the process's key
 * and ticket stores. Both public operations build a request with the credentials given at
 * construction, let one shared loop find a CLDB with a final answer, and install from the reply
 * only if that answer is success. For a server key, the reply's key also serves to generate a
 * ticket locally; a server ticket comes ready made from the CLDB. The calls block their thread on
 * RPCs and sleeps.
 */
#include "rpc/keys/server_key_retriever.h"

#include "config/clusters_file.h"
#include "dispatch/sleep.h"
#include "dispatch/task_executor.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"
#include "proto/security.pb.h"
#include "rpc/blacklisting.h"
#include "rpc/rpc_thr.h"
#include "security/security.h"
#include "security/security_log.h"
#include "security/ticket_issuer.h"

namespace vorn::fs {
namespace {

constexpr Seconds kBecomingMasterWait{3};

// In seconds: the latest time that still fits 63 bits when it is counted in tenths of milliseconds.
constexpr uint64_t kNeverExpires = 922'337'203'685'477;

// What the request loop does after an attempt: return the CLDB's status, wait and ask the same
// CLDB again, or move on in the list.
enum class Verdict { kFinal, kAskAgain, kNextCldb };

// One attempt as the loop saw it. `status` comes from the reply and counts only if `sent` is ok;
// `uid` serves the EPERM message alone.
struct Outcome {
  const char* request = "";
  const RpcBinding* cldb = nullptr;
  Status sent;
  int status = 0;
  uint32_t uid = 0;
};

Verdict Judge(const Outcome& outcome) {
  const std::string prefix =
      StrFormat("%s RPC to CLDB %s:%d", outcome.request, IpAddr::V4(outcome.cldb->LowestPeerIp()),
                outcome.cldb->port());
  // The RPC's own failure is looked at first, because without a reply there is no status to judge.
  if (!outcome.sent.ok()) {
    SecurityInfo("%s failed with error: %d. Will try the next CLDB..\n\n", prefix,
                 outcome.sent.code());
    return Verdict::kNextCldb;
  }

  switch (outcome.status) {
    case 0:
      return Verdict::kFinal;
    // ESRCH keeps the loop on this CLDB, which is becoming master; EROFS gives it up for the next
    // one.
    case ESRCH:
    case EROFS:
      SecurityInfo("%s failed with status: %d. Will try the next CLDB..\n\n", prefix,
                   outcome.status);
      return outcome.status == ESRCH ? Verdict::kAskAgain : Verdict::kNextCldb;
    // The other CLDBs would get the same credentials, so a refusal ends the search.
    case EPERM:
      SecurityError(
          "%s failed with status: %d. The provided uid %d lacks privileges to send this RPC.\n\n",
          prefix, outcome.status, outcome.uid);
      return Verdict::kFinal;
    default:
      SecurityError("%s failed with status: %d. Exiting..\n\n", prefix, outcome.status);
      return Verdict::kFinal;
  }
}

template <typename Iterator>
void TryNextCLDB(Iterator& cldb) {
  SecurityDebug("Trying the next CLDB.\n");
  ++cldb;
}

void WaitForMaster() {
  SecurityDebug("Waiting for %d secs as CLDB is becoming master.\n", kBecomingMasterWait.count());
  SecurityDebug("Sleeping for %d before retrying for server key\n", kBecomingMasterWait.count());
  Sleep(kBecomingMasterWait);
}

void UpdateBlacklistInfo(const cldb::GetServerKeyResponse& reply) {
  std::vector<BlacklistEntry> entries;
  for (const auto& entry : reply.blacklistedaes()) {
    entries.push_back({.uid = entry.aeid(), .time_ms = entry.blacklisttime()});
  }
  if (!entries.empty()) {
    BlacklistUsersAndCloseConnections(entries, false);
  }
}

// The process has one key of each type, and those are its own cluster's.
Status InstallKeys(const std::string& cluster, const cldb::GetServerKeyResponse& reply) {
  // A key of another cluster would overwrite the process's own, so it stays out of the key store.
  // The result is still Ok, and the caller goes on to make the ticket.
  if (cluster != DefaultClusterName()) {
    return Status::Ok();
  }
  KeyStore& keys = Security::GetSecurityInstance().keys();
  VORN_TRY(keys.SetKey(ServerKey, reply.serverkey().key()));
  // The cluster key is optional in the reply; without one, the key store's entry is not touched.
  return reply.has_clusterkey() ? keys.SetKey(ClusterKey, reply.clusterkey().key()) : Status::Ok();
}

}  // namespace

ServerKeyRetriever::ServerKeyRetriever(std::vector<RpcBinding*> cldbs, const CredentialsMsg& creds)
    : cldbs_(std::move(cldbs)), creds_(std::make_shared<const CredentialsMsg>(creds)) {}

template <typename Reply>
Status ServerKeyRetriever::SendReqToCLDB(uint16_t procedure, const char* name,
                                         const RpcMessage& request, Reply* reply) const {
  // The iterator moves only on kNextCldb. If CLDB A answers ESRCH twice and then 0, A gets three
  // requests with 3 seconds of sleep before each repeat, and B gets none. If A times out and B
  // answers EROFS, the loop runs off the end.
  for (auto cldb = cldbs_.begin(); cldb != cldbs_.end();) {
    const Status sent = RpcThr::SendRequest(*cldb, CldbProgramId, procedure, &request, reply,
                                            {.timeout = Seconds(RpcBinding::timeoutSeconds_)});
    SecurityDebug("Received the call back from the cldb request\n");
    switch (Judge({name, *cldb, sent, reply->status(), creds_->uid()})) {
      case Verdict::kFinal:
        return Status(reply->status());
      case Verdict::kAskAgain:
        WaitForMaster();
        break;
      case Verdict::kNextCldb:
        TryNextCLDB(cldb);
        break;
    }
  }
  // This is also the result for an empty list, for which nothing is sent.
  return Status(EROFS);
}

Status ServerKeyRetriever::GetAndInstallServerKeyAndTicket(const std::string& cluster) const {
  cldb::GetServerKeyRequest request;
  *request.mutable_creds() = *creds_;
  request.set_getserverkeyval2(true);
  cldb::GetServerKeyResponse reply;
  // An error returns from here, before either store is touched.
  VORN_TRY(SendReqToCLDB(cldb::GetServerKeyProc, "GetServerKeyRequest", request, &reply));
  return InstallServerKeyAndTicket(cluster, reply);
}

Status ServerKeyRetriever::InstallServerKeyAndTicket(
    const std::string& cluster, const cldb::GetServerKeyResponse& reply) const {
  // Comes first, so that the blacklist takes effect even if installing the key or the ticket fails
  // below.
  UpdateBlacklistInfo(reply);
  SecurityDebug("Received the server key from cldb.\n");
  VORN_TRY(InstallKeys(cluster, reply));
  SecurityDebug("Generating the server ticket and key using server key received.\n");
  // Takes the key from the reply and not from the key store, which was not given it if the cluster
  // is not the default one.
  VORN_TRY(InstallOwnTicket(ServerKey, cluster, reply.serverkey().key(), *creds_));
  SecurityDebug("Setting the server key and ticket in the ticket and keystore.\n");
  return Status::Ok();
}

Status ServerKeyRetriever::GetAndInstallTicket(const std::string& cluster,
                                               ServerKeyType type) const {
  cldb::GetServerTicketRequest request;
  *request.mutable_creds() = *creds_;
  // The cluster that the ticket is for, which may differ from the one whose CLDBs are asked.
  request.set_clustername(cluster);
  request.set_keytype(type);
  cldb::GetServerTicketResponse reply;
  VORN_TRY(SendReqToCLDB(cldb::GetServerTicketProc, "GetServerTicketRequest", request, &reply));
  return InstallTicket(cluster, type, reply);
}

Status ServerKeyRetriever::InstallTicket(const std::string& cluster, ServerKeyType type,
                                         const cldb::GetServerTicketResponse& reply) {
  SecurityDebug("Received the server ticket from cldb.\n");
  // A status of 0 does not prove that a ticket came, so its absence is checked for separately.
  if (!reply.has_serverticket()) {
    return Status(EINVAL);
  }
  return Security::GetSecurityInstance().tickets().SetTicketAndKey(type, cluster,
                                                                   reply.serverticket());
}

Status InstallOwnTicket(ServerKeyType type, const std::string& cluster, std::string_view key,
                        const CredentialsMsg& creds) {
  TicketTerms terms;
  terms.uid = creds.uid();
  terms.gids.assign(creds.gids().begin(), creds.gids().end());
  terms.expiry_time = kNeverExpires;
  TicketAndKey ticket;
  // The store is written only after the ticket has been generated, so a failure here leaves an
  // earlier ticket of the cluster in place.
  VORN_TRY(GenerateTicketAndKeyUsingServerKey(type, key, terms, &ticket));
  return Security::GetSecurityInstance().tickets().SetTicketAndKey(type, cluster, ticket);
}

std::string DefaultClusterName() {
  return RunBlocking([] {  // it resolves the CLDBs' names
    ClusterConfParser parser(&Security::GetSecurityInstance().cluster_options());
    return parser.GetDefaultClusterName().value_or("");
  });
}

}  // namespace vorn::fs
