#include "security/login/token_login.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/environment.h"
#include "base/files.h"
#include "base/strings.h"
#include "config/clusters_file.h"
#include "config/install_paths.h"
#include "dispatch/task_executor.h"
#include "proto/security.pb.h"
#include "security/login/replacement_file.h"
#include "security/login/token_exchange.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

// Spans whole logins, which block their thread but never run on a fiber.
constinit std::mutex getTicketMutex;

std::string GetLogTime() { return LocalTimeText(3); }

// White space would let a server add words or lines of its choice to the ticket file.
bool IsOneWord(std::string_view ticket) {
  constexpr unsigned char kDelete = 0x7f;
  return std::ranges::none_of(ticket, [](unsigned char c) { return c <= ' ' || c == kDelete; });
}

// How storing a ticket or a token went.
enum class Stored {
  kYes,
  kNo,           // There was nothing to store, or no way to replace the token file.
  kWriteFailed,  // This ends the login.
};

int ResultOf(Stored stored) { return stored == Stored::kYes ? 0 : -1; }

// One walk over the clusters file, which collects the new ticket file.
class Login {
 public:
  explicit Login(const LoginOptions& options) : options_(options), tickets_(options.ticket_path) {}

  bool Run() {
    ClusterConfParser clusters(/*options=*/nullptr, options_.clusters_file);
    while (const std::optional<ClusterConfEntry> cluster = clusters.GetNextEntry()) {
      const Stored stored = AskCluster(*cluster);
      if (stored == Stored::kWriteFailed) return false;
      if (stored == Stored::kYes) ++ticket_count_;
    }
    return ticket_count_ > 0 && Succeeded(tickets_.Commit(), tickets_);
  }

 private:
  Stored AskCluster(const ClusterConfEntry& cluster) {
    for (const CLDBHost& host : cluster.cldbHosts) {
      for (const IpAddr& address : host.addrs) {
        const Stored stored = SendRequestInternal(cluster.name, address);
        if (stored != Stored::kNo) return stored;
      }
    }
    return Stored::kNo;
  }

  Stored SendRequestInternal(const std::string& cluster, const IpAddr& cldb) {
    GetJwtTicketResponse reply;
    if (!ExchangeToken(options_, cldb, &reply)) return Stored::kNo;
    if (!IsOneWord(reply.ticket())) reply.Clear();

    const Stored ticket = WriteTicket(cluster, reply.ticket());
    const Stored token =
        ticket == Stored::kWriteFailed ? Stored::kNo : UpdateTokens(reply.newauthtoken());
    SecurityError("%s updateticket status %d updateToken status %d from %s %s tid %lu\n",
                  GetLogTime(), ResultOf(ticket), ResultOf(token), cluster, cldb, pthread_self());
    return token == Stored::kWriteFailed ? token : ticket;
  }

  Stored WriteTicket(const std::string& cluster, const std::string& ticket) {
    if (ticket.empty()) return Stored::kNo;
    const Status status = tickets_.Append(cluster + " " + ticket + "\n");
    return Succeeded(status, tickets_) ? Stored::kYes : Stored::kWriteFailed;
  }

  // The tickets are still good if the token lies in a directory that we may not change.
  Stored UpdateTokens(const std::string& token) const {
    ReplacementFile file(options_.token_path);
    if (Trim(token).empty() || !file.Open().ok()) return Stored::kNo;
    if (!Succeeded(file.Append(token + "\n"), file) || !Succeeded(file.Close(), file)) {
      return Stored::kWriteFailed;
    }
    return file.Commit().ok() ? Stored::kYes : Stored::kNo;
  }

  bool Succeeded(Status status, const ReplacementFile& file) const {
    if (status.ok()) return true;
    SecurityError("%s unable to write to %s from %s errno %d numTickets %d tid %lu\n", GetLogTime(),
                  file.path(), file.temporary_path(), status.code(), ticket_count_, pthread_self());
    return false;
  }

  const LoginOptions& options_;
  ReplacementFile tickets_;
  int ticket_count_ = 0;
};

Status CheckAccess(const std::string& path, int mode) {
  return access(path.c_str(), mode) == 0 ? Status::Ok() : Status::FromErrno();
}

// Drops a refresh token that cannot be read.
bool CheckFiles(LoginOptions* options) {
  const Status ticket = CheckAccess(options->ticket_path, R_OK | W_OK);
  if (!ticket.ok() && CheckAccess(options->ticket_path, F_OK).ok()) {
    SecurityError("%s invalid permissions errno %d\n", options->ticket_path, ticket.code());
    return false;
  }
  const Status token = CheckAccess(options->token_path, R_OK | W_OK);
  if (!token.ok()) {
    SecurityError("%s unable to write to %s errno %d\n", GetLogTime(), options->token_path,
                  token.code());
    return false;
  }
  std::optional<std::string>& refresh_path = options->refresh_token_path;
  if (refresh_path && !CheckAccess(*refresh_path, R_OK).ok()) {
    SecurityError("%s unable to read refreshToken %s \n", GetLogTime(), *refresh_path);
    refresh_path.reset();
  }
  return true;
}

// An empty stamp for a file that does not exist.
Result<FileStamp> StampOfTicketFile(const std::string& path) {
  const Result<FileStamp> stamp = StampOfFile(path);
  if (stamp.code() == ENOENT) return FileStamp();
  if (!stamp.ok()) SecurityError("unable to stat %s errno %d\n", path, stamp.code());
  return stamp;
}

bool LogIn(LoginOptions options) {
  if (!CheckFiles(&options)) return false;
  const Result<FileStamp> before = StampOfTicketFile(options.ticket_path);
  if (!before.ok()) return false;

  std::lock_guard lock(getTicketMutex);
  const Result<FileStamp> now = StampOfTicketFile(options.ticket_path);
  if (!now.ok()) return false;
  const bool renewed_while_waiting = *now != FileStamp() && *now != *before;
  return renewed_while_waiting || Login(options).Run();
}

std::optional<std::string> Given(const char* text) {
  return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

}  // namespace

int getTicketFromToken(const char* user, const char* token_path, const char* ticket_path,
                       bool debug, const char* clusters_file, const char* trust_store,
                       const char* refresh_token_path, const char* /*reserved*/) {
  const LoginOptions options{
      .user = Given(user),
      .token_path = Given(token_path).value_or("/tmp/vornToken"),
      .refresh_token_path = Given(refresh_token_path),
      .ticket_path = Given(ticket_path).value_or("/tmp/vornticket_0"),
      .clusters_file = Given(clusters_file).value_or(""),
      .trust_store = Given(trust_store).value_or(InstallPath("/conf/ssl_truststore.pem")),
      .debug = debug || GetEnv("VORN_SSO_LIB_DEBUG").has_value()};
  return RunBlocking([&] { return LogIn(options); }) ? 0 : -1;
}

int getTicketFromToken(const char* user, const char* token_path, const char* ticket_path,
                       bool debug) {
  return getTicketFromToken(user, token_path, ticket_path, debug, nullptr, nullptr, nullptr,
                            nullptr);
}

int getTicketFromToken(const char* user, const char* token_path, const char* ticket_path) {
  return getTicketFromToken(user, token_path, ticket_path, /*debug=*/false);
}

}  // namespace vorn::fs
