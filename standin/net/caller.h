#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "proto/rpcheader.pb.h"
#include "standin/net/endpoint.h"
#include "standin/net/frame.h"
#include "standin/net/socket.h"

namespace vorn::standin {

struct CallerOptions {
  std::optional<fs::TicketAndKey> ticket = {};  // Makes the connection secure.

  // Another caller's session key makes this one a further connection of the same binding, which
  // needs an id of its own and no challenge.
  std::string session_key = {};
  uint32_t connection_id = 1;
};

// One request. The last three fields are for requests that no sound client would send.
struct Outgoing {
  uint16_t program = 0;
  uint16_t procedure = 0;
  std::string body = {};
  Payload payload = {};
  std::function<void(fs::RpcHeader&)> edit_header = {};
  std::function<void(Frame&)> damage_frame = {};
  std::function<void(std::string&)> damage_bytes = {};
};

struct Incoming {
  fs::RpcHeader header;
  std::string body;
  std::string payload;
};

// A client of one connection, for calling the library's own programs or a node of the stand-in. It
// connects and authenticates on first use, and never again. For one thread at a time.
//
// A status is that of the transport: the reply's own is in the reply. ECONNRESET means that the
// peer hung up; ENOSYS, EKEYREJECTED and ENOKEY are the rejections 2, 3 and 4.
class Caller {
 public:
  explicit Caller(Endpoint peer, CallerOptions options = {});

  template <typename Request, typename Reply>
  fs::Status Call(uint16_t program, uint16_t procedure, const Request& request, Reply* reply,
                  Payload payload = {}, std::string* reply_payload = nullptr) {
    VORN_ASSIGN(Incoming incoming, Exchange({program, procedure, request.SerializePartialAsString(),
                                             std::move(payload)}));
    if (reply_payload != nullptr) *reply_payload = std::move(incoming.payload);
    return reply->ParseFromString(incoming.body) ? fs::Status::Ok() : fs::Status(EPROTO);
  }

  // Send, then Receive; EPROTO unless that is the reply to this request.
  fs::Result<Incoming> Exchange(const Outgoing& request);

  fs::Status Send(const Outgoing& request);
  fs::Result<Incoming> Receive();

  // Does now what the first request would do.
  fs::Status Connect();

  // The key for payloads; empty on a plain connection and before the challenge.
  const std::string& session_key() const { return options_.session_key; }

 private:
  fs::Status Authenticate();
  fs::RpcHeader NextHeader(const Outgoing& request);
  fs::Result<Incoming> Unpack(const Frame& frame);
  Layout layout() const { return options_.ticket ? Layout::kSecure : Layout::kPlain; }

  const Endpoint peer_;
  CallerOptions options_;
  Socket socket_;
  SocketReader reader_{socket_};
  std::optional<fs::Status> connected_;
  fs::RpcHeader last_header_;
  std::string previous_key_;
  std::string proposed_key_;
  bool established_ = false;  // A reply came under the session key, so the ticket stays at home.
};

}  // namespace vorn::standin
