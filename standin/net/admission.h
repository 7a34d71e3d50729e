#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "standin/net/authority.h"
#include "standin/net/frame.h"
#include "standin/net/session.h"

namespace vorn::standin {

// Decides which frames of one secure connection are genuine requests, and ties the connection to
// its client's session. Used by the connection's thread only.
class Admission {
 public:
  Admission(const Authority& authority, SessionTable& sessions, std::string peer_address)
      : authority_(authority), sessions_(sessions), peer_address_(std::move(peer_address)) {}

  ~Admission() { Leave(); }

  // Decrypts the header and returns the key of the body. ENOKEY and EKEYREJECTED call for a
  // rejection, for want of the server key and for a bad ticket; EFAULT ends the connection.
  fs::Result<std::string> Admit(const Frame& frame, fs::RpcHeader* header);

  // Null until a request has been admitted.
  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  fs::Result<std::string> OpenWithTicket(const Frame& frame, fs::RpcHeader* header);
  fs::Result<std::string> OpenWithSessionKey(const Frame& frame, fs::RpcHeader* header);
  void Join(std::shared_ptr<Session> session);
  void Leave();
  bool IsReplay(const fs::RpcHeader& header);

  const Authority& authority_;
  SessionTable& sessions_;
  const std::string peer_address_;
  std::shared_ptr<Session> session_;
  std::optional<uint32_t> connection_id_;
  uint64_t highest_seqno_ = 0;
};

// Whether the header is that of the challenge, the one request that needs no session key.
bool IsChallenge(const fs::RpcHeader& header);

}  // namespace vorn::standin
