#include "security/login/token_exchange.h"

#include <algorithm>

#include "base/files.h"
#include "proto/security.pb.h"
#include "security/crypto/base64.h"
#include "security/login/https_post.h"
#include "security/security_log.h"

namespace vorn::fs {
namespace {

// Whatever a cluster's cldbHttpsPort says.
constexpr int kLoginPort = 7443;

std::string LoginUrl(const IpAddr& cldb) {
  const std::string host = cldb.isIpv6() ? StrFormat("[%s]", cldb) : cldb.ToString();
  return StrFormat("https://%s:%d/login/token", host, kLoginPort);
}

// The file's lines, joined. A file that cannot be read gives an empty token.
std::string ReadToken(const std::string& path) {
  std::string token = ReadWholeFile(path).value_or("");
  std::erase(token, '\n');
  return token;
}

Result<std::string> EncodeRequest(const LoginOptions& options) {
  GetJwtTicketRequest request;
  request.set_authtoken(ReadToken(options.token_path));
  if (options.refresh_token_path) request.set_refreshtoken(ReadToken(*options.refresh_token_path));
  if (options.user) request.set_username(*options.user);
  return encodeBase64(request.SerializeAsString());
}

bool DecodeReply(std::string_view body, GetJwtTicketResponse* reply) {
  const Result<std::string> bytes = decodeBase64(body);
  if (!bytes.ok() || !reply->ParseFromString(*bytes)) {
    SecurityError("Failed to parse response size recived %zu\n", bytes.ok() ? bytes->size() : 0);
    return false;
  }
  if (reply->errorcode() != 0) {
    SecurityError("Error : %s code : %d\n", reply->errormsg(), reply->errorcode());
    return false;
  }
  return true;
}

}  // namespace

bool ExchangeToken(const LoginOptions& options, const IpAddr& cldb, GetJwtTicketResponse* reply) {
  const Result<std::string> request = EncodeRequest(options);
  if (!request.ok()) return false;
  const std::optional<std::string> body = HttpsPost({.url = LoginUrl(cldb),
                                                     .body = *request,
                                                     .trust_store = options.trust_store,
                                                     .verbose = options.debug});
  return body && DecodeReply(*body, reply);
}

}  // namespace vorn::fs
