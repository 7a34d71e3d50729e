#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

struct ssl_ctx_st;

namespace vorn::fs {
class GetJwtTicketRequest;
class GetJwtTicketResponse;
}  // namespace vorn::fs

namespace vorn::test {

// The login's port is fixed, so a test claims a loopback address of its own for it. Until someone
// listens on the socket, connections are refused.
struct LoginPort {
  LoginPort();

  std::string address;
  fs::UniqueFd socket;
};

struct HttpReply {
  int status = 200;
  std::string body;
};

// The reply of a CLDB, as it travels.
HttpReply LoginReply(const fs::GetJwtTicketResponse& response);
HttpReply LoginReply(const std::string& ticket, const std::string& new_token);

// A CLDB's login service over real TLS. It serves one request at a time, on its own thread.
class LoginServer {
 public:
  using Handler = std::function<HttpReply()>;

  // The certificate signs itself and is made out to `certified_address`, by default the server's.
  explicit LoginServer(Handler handler, std::string certified_address = {});
  explicit LoginServer(HttpReply reply, std::string certified_address = {});
  ~LoginServer();

  const std::string& address() const { return port_.address; }

  // PEM text for the trust store.
  const std::string& certificate() const { return certificate_; }

  // What was posted to the login's path so far.
  std::vector<fs::GetJwtTicketRequest> requests() const;

 private:
  void MakeCertificate(const std::string& address);
  void Serve(int connection);

  const Handler handler_;
  const LoginPort port_;
  ssl_ctx_st* const tls_;
  std::string certificate_;

  mutable std::mutex mutex_;
  std::vector<fs::GetJwtTicketRequest> requests_;  // Guarded by mutex_.

  std::thread thread_;
};

}  // namespace vorn::test
