#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"

namespace google::protobuf {
class MessageLite;
}

namespace vorn::fs {

using RpcMessage = google::protobuf::MessageLite;
using RpcCompletion = std::function<void(Status)>;

// A request whose frame cannot be written fails with E2BIG, and only such a request does. It never
// left, so no server is to blame, and no retry can send it.
inline bool TooLargeToSend(Status status) { return status == E2BIG; }

// ORed into a procedure number: the call never times out. The bit itself does not travel.
inline constexpr uint16_t kNoTimeoutBit = 0x8000;

// Names the vectors that receive a reply's `length` payload bytes. With `by_rdma` the bytes are in
// place already.
using PayloadPlacer = std::function<std::span<const iovec>(uint32_t length, bool by_rdma)>;

// Receives a reply's body unparsed. The bytes are gone when it returns.
using RawReplyHook = std::function<void(std::string_view body)>;

// What varies between calls. Vectors, and the bytes they name, stay the caller's: they are neither
// copied nor changed, and must live until the call completes. Hooks run on the RPC thread, at most
// once, and must not wait.
struct CallOptions {
  // The request's body in wire form, sent in place of the request message, which is then not
  // read. The bytes stay the caller's, as the vectors do.
  std::optional<std::string_view> serialized = {};

  // Follows the request's body. A lone vector of a call without a message or serialized body is
  // sent as its body.
  std::span<const iovec> payload = {};

  // Receives the reply's payload. A payload that does not fit fails the call with EPROTO.
  std::span<const iovec> reply_payload = {};

  // Replaces `reply_payload`. Runs once the response has been parsed, if a payload follows.
  PayloadPlacer place_payload = {};

  // Runs `place_payload` for a reply without payload too, as bulk reads expect.
  bool always_place = false;

  // For a call without a response message. Such a call cannot take a payload.
  RawReplyHook raw_reply = {};

  // False lets the body travel in clear to a secure peer that accepts that.
  bool encrypt_body = true;

  // `payload` moves by RDMA and stays out of the frame.
  bool rdma_payload = false;

  // The call is a bulk transfer, worth setting up RDMA on its connection for.
  bool starts_rdma = false;

  // Keeps a frequent call, such as a heartbeat, out of the RPC trace.
  bool quiet = false;

  // Replaces the process-wide time-outs of `RpcBinding`.
  std::optional<std::chrono::milliseconds> timeout = {};

  // Runs on the RPC thread as the call ends, with its result, before the caller learns of it: on
  // success the reply and its payload are whole. It must not wait.
  RpcCompletion completing = {};
};

// What varies between replies. The bytes must live until the reply completes.
struct ReplyOptions {
  // The body of a reply without a message.
  std::optional<std::string_view> serialized = {};

  // Follows the body. A lone vector of a reply without any other body is sent as its body.
  std::span<const iovec> payload = {};

  // False lets the body travel in clear to a secure peer that accepts that.
  bool encrypt_body = true;

  // Counts the call as failed in the statistics of served calls.
  bool failed = false;
};

}  // namespace vorn::fs
