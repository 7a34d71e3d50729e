#include "client/ticket_keeper.h"

#include <unistd.h>

#include "base/clock.h"
#include "base/environment.h"
#include "base/trace.h"
#include "cldb/registration/global_namespace.h"
#include "client/credentials.h"
#include "config/install_paths.h"
#include "proto/security.pb.h"
#include "rpc/rpc_thr.h"
#include "security/login/token_login.h"
#include "security/security.h"
#include "security/ticket.h"

namespace vorn::fs {
namespace {

UserTicketFile& TicketFile() { return Security::GetSecurityInstance().ticket_file(); }

Status Access(const std::string& path, int mode) {
  // No path at all is not a file that is merely missing.
  if (path.empty()) return Status(EFAULT);
  return access(path.c_str(), mode) == 0 ? Status::Ok() : Status::FromErrno();
}

std::optional<std::string> IfReadable(const std::optional<std::string>& path) {
  return path && Access(*path, R_OK).ok() ? path : std::nullopt;
}

// The global namespace's file, or else the installation's own.
std::string GlobalOrDefault(const std::string& global_tail, const char* default_tail) {
  if (const auto global = IfReadable(InstallPath("/" + global_tail))) return *global;
  const std::string path = InstallPath(default_tail);
  VORN_DEBUG(Client, "using default %s", path);
  return path;
}

}  // namespace

// Outlives the keeper for as long as an RPC instance has a refresh under way.
struct TicketKeeper::Refreshes {
  void RefreshTicketCB(int64_t updated_at, int instance, Status status) {
    const MutexLock lock(mutex);
    if (credentials != nullptr) credentials->uid_cache().resetCache();
    VORN_DEBUG(Client, "RefreshTicketCB: ticket Updated at %ld on rpcThr %d err %d", updated_at,
               instance, status.code());
  }

  Mutex mutex;
  Credentials* credentials = nullptr;  // Guarded by mutex; null once the client is gone.
};

TicketKeeper::TicketKeeper(Credentials& credentials, Options options)
    : credentials_(credentials),
      cluster_name_(std::move(options.cluster_name)),
      key_type_(options.key_type),
      token_path_(IfReadable(options.token_path)),
      ticket_path_(options.secure ? TicketFile().GetUserTicketAndKeyFileLocation() : ""),
      refreshes_(std::make_shared<Refreshes>()),
      sealed_ticket_(options.secure ? SealedTicket() : "") {
  refreshes_->credentials = &credentials_;
}

TicketKeeper::~TicketKeeper() {
  const MutexLock lock(refreshes_->mutex);
  refreshes_->credentials = nullptr;
}

Status TicketKeeper::CheckAndGetTicket() {
  const Status readable = Access(ticket_path_, R_OK);
  if (!readable.ok() && readable != ENOENT) {
    VORN_ERROR(Client, "%s is not a valid TicketPath for cluster %s errno %d", ticket_path_,
               cluster_name_, readable.code());
    return Status(EPERM);
  }
  if (readable.ok() && HasValidUserTicket()) return Status::Ok();
  if (!token_path_) return NoTicketNoToken();

  VORN_TRY(GetTicketUsingToken());
  if (!HasValidUserTicket()) return Status(EINVAL);

  // The client was made before this ticket existed, and still speaks as the process's user.
  sealed_ticket_ = SealedTicket();
  return credentials_.UpdateCredentials();
}

Status TicketKeeper::CheckAndRenewTicket(int margin_seconds) {
  TicketAndKey ticket;
  if (const Status status = ReadTicket(&ticket); !status.ok()) {
    VORN_ERROR(Client, "Cannot get UserTicket for key %d clusterName %s", key_type_, cluster_name_);
    return status;
  }
  if (static_cast<uint64_t>(Clock::WallSeconds() + margin_seconds) < ticket.expirytime()) {
    VORN_DEBUG(Client, "Ticket is valid and not expired yet for key %d clusterName %s", key_type_,
               cluster_name_);
    return Status::Ok();
  }
  if (!token_path_) return NoTicketNoToken();

  if (const Status status = GetTicketUsingToken(); !status.ok()) {
    VORN_ERROR(Client, "Could not fetch valid Ticket %s from token %s for cluster %s err %s",
               ticket_path_, *token_path_, cluster_name_, ErrorText(status));
    return status;
  }
  HasValidUserTicket();
  return Status::Ok();
}

void TicketKeeper::FollowTicketFile() {
  // The time has whole seconds, so the ticket itself is compared too.
  const std::string sealed = SealedTicket();
  const int64_t updated_at = TicketFile().GetTicketUpdatedTime();
  if (ticket_refresh_time_ == 0) {
    ticket_refresh_time_ = updated_at;
    VORN_DEBUG(Client, "ClientMonitorThread: Initializing refresh time to %ld", updated_at);
  } else {
    VORN_DEBUG(Client, "ClientMonitorThread: ticket refreshed at %ld modified at %ld",
               ticket_refresh_time_, updated_at);
  }

  const bool changed = updated_at > ticket_refresh_time_ || sealed != sealed_ticket_;
  if (changed && InitTicketRefresh(updated_at).ok()) {
    ticket_refresh_time_ = updated_at;
    sealed_ticket_ = sealed;
  }
}

Status TicketKeeper::InitTicketRefresh(int64_t updated_at) {
  if (const Status status = credentials_.UpdateCredentials(); !status.ok()) {
    VORN_ERROR(Client, "Failed to read credential from new ticket err %d", status.code());
    return status;
  }
  for (int instance = 0; instance < RpcThr::numRpcThrServers(); ++instance) {
    RpcBinding::RefreshTicketOnAllBinding(instance, [=, refreshes = refreshes_](Status status) {
      refreshes->RefreshTicketCB(updated_at, instance, status);
    });
  }
  return Status::Ok();
}

bool TicketKeeper::HasValidUserTicket() const {
  TicketAndKey ticket;
  const Status status = ReadTicket(&ticket);
  if (status.ok() && IsTicketAndKeyUsable(ticket)) return true;

  VORN_ERROR(Client, "cluster %s has invalid ticket %s err %d", cluster_name_, ticket_path_,
             status.code());
  return false;
}

Status TicketKeeper::GetTicketUsingToken() const {
  if (const Status writable = Access(ticket_path_, W_OK); !writable.ok() && writable != ENOENT) {
    VORN_ERROR(Client, "cluster %s Ticket %s has no write permissions set err: %s", cluster_name_,
               ticket_path_, ErrorText(writable));
    return Status(EPERM);
  }

  const std::string clusters = GlobalOrDefault(kGlobalClustersFileName, kClustersFileName);
  const std::string trust = GlobalOrDefault(kGlobalTrustStoreName, "/conf/ssl_truststore.pem");
  const std::optional<std::string> refresh_token = GetEnv("VORN_JWT_REFRESH_TOKEN_LOCATION");
  const Status status(getTicketFromToken(
      /*user=*/nullptr, token_path_ ? token_path_->c_str() : nullptr, ticket_path_.c_str(),
      /*debug=*/false, clusters.c_str(), trust.c_str(),
      refresh_token ? refresh_token->c_str() : nullptr, /*reserved=*/nullptr));
  if (!status.ok()) {
    VORN_ERROR(Client, "Could not fetch Ticket %s from token %s for cluster %s err %s",
               ticket_path_, token_path_.value_or("(nil)"), cluster_name_, ErrorText(status));
  }
  return status;
}

Status TicketKeeper::ReadTicket(TicketAndKey* ticket) const {
  return Security::GetSecurityInstance().GetTicketAndKeyForCluster(key_type_, cluster_name_,
                                                                   ticket);
}

std::string TicketKeeper::SealedTicket() const {
  TicketAndKey ticket;
  return ReadTicket(&ticket).ok() ? ticket.encryptedticket() : "";
}

Status TicketKeeper::NoTicketNoToken() const {
  VORN_ERROR(Client, "cluster %s has no valid Ticket and no Token", cluster_name_);
  return Status(ENOENT);
}

}  // namespace vorn::fs
