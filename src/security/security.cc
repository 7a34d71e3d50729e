#include "security/security.h"

#include "security/openssl/ossl_dyn.h"
#include "security/security_log.h"

namespace vorn::fs {

Security& Security::GetSecurityInstance() {
  static Security* const instance = new Security;
  return *instance;
}

Security::Security() {
  std::string report;
  if (OsslDyn::getInstance().init(&report) == 0) {
    SecurityDebug("%s\n", report);
  } else {
    SecurityError("%s\n", report);
  }
  SecurityInfo("Security log level configured at level %d PROD_BUILD %d\n", SecurityLogLevel(), 1);
}

Status Security::GetTicketAndKeyForCluster(ServerKeyType type, std::string_view cluster,
                                           TicketAndKey* out) {
  const auto look_up = [&] { return tickets_.GetTicketAndKeyForCluster(type, cluster, out); };
  if (!ticket_file_.IsTicketFileUpdated() && look_up().ok()) return Status::Ok();
  VORN_TRY(ticket_file_.GetAndSetTicketAndKeyFile());
  return look_up();
}

Status Security::GetTicketAndKeyEntry(ServerKeyType type, size_t index, std::string* cluster,
                                      TicketAndKey* out) {
  const auto look_up = [&] { return tickets_.GetTicketAndKeyEntry(type, index, cluster, out); };
  if (look_up().ok()) return Status::Ok();
  VORN_TRY(ticket_file_.GetAndSetTicketAndKeyFile());
  return look_up();
}

Status Security::AddNewVornServerTicketEntries(const std::string& path) {
  return tickets_.SetTicketAndKeyFile(path);
}

}  // namespace vorn::fs
