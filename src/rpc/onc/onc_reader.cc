/*
 * Reads ONC calls from a socket's input, alternating between a record mark and the record that it
 * announces. Step returns false while too few bytes have arrived, and true once it has taken some.
 * TakeCall checks the header and finds the program; Deliver then builds the call and dispatches
 * it, with any bytes not yet taken left in the socket as payload. A failed check on a mark or a
 * call closes the socket.
 */
#include "rpc/onc/onc_reader.h"

#include <algorithm>

#include "rpc/binding/channel.h"
#include "rpc/binding/incoming_binding.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/onc/onc_header.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/new_call.h"

namespace vorn::fs {
namespace {

constexpr size_t kMarkSize = 4;
constexpr uint32_t kLastFragmentBit = 0x8000'0000;
constexpr uint32_t kMaxRecordLength = 131'571;

Status CheckRecordLength(uint32_t length) {
  if (length > kMaxRecordLength) {
    RPC_LOG("*****ONC: total Len too long, %d\n", length);
    return Status(E2BIG);
  }
  // OncHeader::Parse reads six words, up to byte 23, without checking the length itself. This also
  // rejects 0, which Step uses to mean that a mark is due.
  if (length < OncHeader::kSize) {
    RPC_LOG("*****ONC: total Len too short, %d\n", length);
    return Status(ESPIPE);
  }
  return Status::Ok();
}

class OncReader final : public MessageReader {
 public:
  explicit OncReader(RpcSocket& socket) : socket_(socket) {}

  bool Step() override {
    // Of a long record only the first kSmallFrameSize bytes are awaited, so a large write need not
    // be buffered whole.
    const size_t wanted = length_ == 0 ? kMarkSize : std::min(length_, kSmallFrameSize);
    if (!socket_.input().Has(wanted)) {
      return false;
    }
    const std::string_view bytes = socket_.input().Take(wanted);
    const Status taken =
        length_ == 0 ? TakeMark(bytes) : TakeCall(bytes, std::exchange(length_, 0));
    if (!taken.ok()) {
      socket_.CloseSocket(taken);
    }
    return true;
  }

 private:
  Status TakeMark(std::string_view mark) {
    // The top bit is a flag and not part of the length: 0x80000028 announces 40 bytes.
    length_ = LoadBE<uint32_t>(mark.data()) & ~kLastFragmentBit;
    return CheckRecordLength(length_);
  }

  Status TakeCall(std::string_view body, uint32_t length);
  void Deliver(RpcProgram& program, uint16_t procedure, std::string_view body, uint32_t rest);

  RpcSocket& socket_;
  uint32_t length_ = 0;  // of the record whose mark has been read
};

Status OncReader::TakeCall(std::string_view body, uint32_t length) {
  const OncHeader header = OncHeader::Parse(body);
  RPC_TRACE(5, "ONC: len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", length,
            header.message_type, header.rpc_version, header.program, header.procedure);
  if (!header.IsCall()) {
    RPC_LOG("***ONC bad call, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", length,
            header.message_type, header.rpc_version, header.program, header.procedure);
    return Status(ENOSYS);
  }
  RpcProgram* program = header.FindProgram(socket_.server(), length);
  if (program == nullptr) {
    return Status(ENOSYS);
  }
  // Only an NFSv3 write may have bytes beyond those taken; any other call must fit in `body`.
  if (length > body.size() && !header.IsNfs3Write()) {
    RPC_LOG("***ONC: no support for >1k packets, except NFSv3 write\n");
    return Status(E2BIG);
  }
  Deliver(*program, header.procedure, body, length - body.size());
  return Status::Ok();
}

void OncReader::Deliver(RpcProgram& program, uint16_t procedure, std::string_view body,
                        uint32_t rest) {
  RpcConnection& connection =
      socket_.connection() != nullptr ? *socket_.connection() : CreateAnon(socket_, false);
  connection.channel().peer().onc = true;
  connection.channel().counters().bytes_received += rest;

  IncomingCall call = NewCallContext(connection, program, procedure);
  call->body = body;
  call->payload_length = rest;
  if (rest != 0) {
    call->payload_place = RpcCallContext::Payload::kInSocket;
    // Held before the call is dispatched, so that the socket knows of the outstanding bytes by the
    // time the call can start.
    socket_.payload().Hold(rest);
  }
  DispatchNewCall(std::move(call));
}

}  // namespace

std::unique_ptr<MessageReader> NewOncReader(RpcSocket& socket) {
  return std::make_unique<OncReader>(socket);
}

}  // namespace vorn::fs
