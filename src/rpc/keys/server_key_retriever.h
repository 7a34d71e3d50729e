#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rpc/call_options.h"

namespace vorn::fs {
namespace cldb {
class GetServerKeyResponse;
class GetServerTicketResponse;
}  // namespace cldb

class CredentialsMsg;
class RpcBinding;
enum ServerKeyType : int;

// Asks the CLDBs of one cluster, in their order, for what a server needs, and installs it. A CLDB
// that is becoming master is waited for without limit. The result is EROFS when none could answer,
// or else the status of the one that did. Both operations wait.
class ServerKeyRetriever {
 public:
  // `creds` are those of the process's CldbKey ticket.
  ServerKeyRetriever(std::vector<RpcBinding*> cldbs, const CredentialsMsg& creds);

  Status GetAndInstallServerKeyAndTicket(const std::string& cluster) const;
  Status GetAndInstallTicket(const std::string& cluster, ServerKeyType type) const;

 private:
  // What a CLDB has answered.
  Status InstallServerKeyAndTicket(const std::string& cluster,
                                   const cldb::GetServerKeyResponse& reply) const;
  static Status InstallTicket(const std::string& cluster, ServerKeyType type,
                              const cldb::GetServerTicketResponse& reply);

  template <typename Reply>
  Status SendReqToCLDB(uint16_t procedure, const char* name, const RpcMessage& request,
                       Reply* reply) const;

  std::vector<RpcBinding*> cldbs_;
  std::shared_ptr<const CredentialsMsg> creds_;  // Shared by the copies, which may run later.
};

// Stores, as the cluster's ticket of `type`, one that never expires for the user of `creds`.
Status InstallOwnTicket(ServerKeyType type, const std::string& cluster, std::string_view key,
                        const CredentialsMsg& creds);

// From the clusters file; empty if that names none.
std::string DefaultClusterName();

}  // namespace vorn::fs
