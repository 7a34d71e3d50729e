#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "standin/credentials.h"
#include "standin/net/slice.h"

namespace vorn::standin {

class Session;

// The server id of a node, which is also the peer id in its replies.
using NodeId = uint64_t;

// What a procedure knows about the request it answers, beside the request message. It lives as
// long as the procedure runs.
class Call {
 public:
  // `session` is null on a plain connection.
  Call(NodeId node, Slice payload, bool is_local = false, Session* session = nullptr);

  // The node that received the request.
  NodeId node() const { return node_; }

  // Whether the client took the local road.
  bool is_local() const { return is_local_; }

  // Whom the request acts for: its `creds`, unless they name another user than a ticket that may
  // not impersonate; then, and without `creds`, the ticket's user. Nothing on a plain connection
  // when the request has no `creds`.
  const std::optional<Credentials>& caller() const { return caller_; }
  void Identify(std::optional<Credentials> claimed);

  // The raw bytes behind the request. They may be kept.
  const Slice& payload() const { return payload_; }

  // The raw bytes to send behind the reply. They go out by writev, without a copy.
  Payload& reply_payload() { return reply_payload_; }

  // Has the reply's head, everything before its payload, written on its own ahead of the payload,
  // so that the client can read the head and make room for the payload while it is being written.
  void SendHeadApart() { head_apart_ = true; }
  bool head_apart() const { return head_apart_; }

  // A reply that comes later: the body the procedure returns is dropped, and `later` runs at
  // once with a sender, which any thread may call once with the reply's body and payload. The
  // connection goes on serving requests meanwhile.
  using Sender = std::function<void(std::string body, Payload payload)>;
  using Later = std::function<void(Sender send)>;
  void AnswerLater(Later later) { later_ = std::move(later); }
  Later TakeLater() { return std::move(later_); }

  // Answers with a rejection in place of the reply.
  void Reject(uint16_t reason) { rejection_ = reason; }
  std::optional<uint16_t> rejection() const { return rejection_; }

  bool secure() const { return session_ != nullptr; }
  Session* session() const { return session_; }

  // Encrypts with the session key of the client's binding. The connection must be secure.
  std::string Seal(const Payload& plain) const;

  // Decrypts what the client encrypted with its session key, even across a key change. Gives
  // nothing for damaged bytes and on a plain connection.
  std::optional<std::string> Unseal(std::string_view sealed) const;

 private:
  NodeId node_;
  Slice payload_;
  bool is_local_;
  Session* session_;
  std::optional<Credentials> caller_;
  Payload reply_payload_;
  bool head_apart_ = false;
  std::optional<uint16_t> rejection_;
  Later later_;
};

}  // namespace vorn::standin
