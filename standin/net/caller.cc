/*
 * Runs the client's side of one connection. Send connects on first use, which with a ticket but no
 * session key also runs a challenge through the same Call, and then writes one frame; Receive
 * reads one and tries the keys it may have come under. The last header sent supplies the next
 * one's counters and is what Exchange matches the reply against.
 */
#include "standin/net/caller.h"

#include <random>
#include <utility>

#include "proto/common.pb.h"
#include "standin/net/cipher.h"
#include "standin/net/patience.h"

namespace vorn::standin {
namespace {

using fs::Result;
using fs::Status;

constexpr uint32_t kEpoch = 7;
constexpr uint64_t kPeerId = 0xca11e4;

Status StatusOfRejection(uint16_t reason) {
  if (reason == kRejectTicket) return Status(EKEYREJECTED);
  return Status(reason == kRejectNoServerKey ? ENOKEY : ENOSYS);
}

bool Answers(const fs::RpcHeader& reply, const fs::RpcHeader& request) {
  return !reply.isrequest() && reply.epoch() == request.epoch() &&
         reply.progproc() == request.progproc() && reply.seqno() == request.seqno() &&
         reply.callid() == request.callid() && reply.connid() == request.connid() &&
         reply.islocal() == request.islocal();
}

}  // namespace

Caller::Caller(Endpoint peer, CallerOptions options)
    : peer_(std::move(peer)), options_(std::move(options)) {}

Status Caller::Connect() {
  if (connected_) return *connected_;
  auto socket = Socket::Connect(peer_, kPatience);
  // Stored before Authenticate, whose Call comes back here through Send and must find a status, or
  // it would connect again without end. A failure is stored too, so later requests get it without
  // another attempt.
  connected_ = socket.status();
  if (socket.ok()) {
    socket_ = *std::move(socket);
    if (options_.ticket && options_.session_key.empty()) connected_ = Authenticate();
  }
  return *connected_;
}

Status Caller::Authenticate() {
  fs::AuthenticationReq request;
  request.set_challenge(std::random_device()());
  fs::AuthenticationResp reply;
  VORN_TRY(Call(fs::SecureServerProgramId, fs::ChallengeResponseProc, request, &reply));
  VORN_TRY(Status(reply.status()));
  if (!reply.has_status() || reply.sessionkey().key().size() != kKeySize) return Status(EINVAL);
  // The peer must have decrypted the request to know the challenge: 41 has to come back as 42.
  if (reply.response() != request.challenge() + 1) return Status(EACCES);
  options_.session_key = reply.sessionkey().key();
  return Status::Ok();
}

Result<Incoming> Caller::Exchange(const Outgoing& request) {
  VORN_TRY(Send(request));
  VORN_ASSIGN(Incoming reply, Receive());
  if (!Answers(reply.header, last_header_)) return Status(EPROTO);
  return reply;
}

fs::RpcHeader Caller::NextHeader(const Outgoing& request) {
  fs::RpcHeader header;
  header.set_version(1);
  header.set_isrequest(true);
  header.set_epoch(kEpoch);
  header.set_progproc(ProgProc(request.program, request.procedure));
  header.set_seqno(last_header_.seqno() + 1);
  header.set_callid(last_header_.callid() + 1);
  header.set_connid(options_.connection_id);
  header.set_peerid(kPeerId);
  header.set_flags(0);
  if (!established_ && !session_key().empty()) header.mutable_sessionkey()->set_key(session_key());
  // Edits run before Send stores the header, so the reply is compared with what was really sent,
  // and a key that an edit proposes is remembered for Unpack.
  if (request.edit_header) request.edit_header(header);
  if (header.has_nextsessionkey()) proposed_key_ = header.nextsessionkey().key();
  return header;
}

Status Caller::Send(const Outgoing& request) {
  VORN_TRY(Connect());
  last_header_ = NextHeader(request);
  // Until a reply has come under the session key, the frame is packed under the ticket's user key
  // and carries the ticket; a session key already known travels in the header.
  const bool with_ticket = options_.ticket && !established_;
  Frame frame = Frame::Pack(last_header_, request.body,
                            with_ticket ? options_.ticket->userkey().key() : session_key());
  if (with_ticket) frame.ticket = options_.ticket->encryptedticket();
  frame.payload = request.payload;
  if (request.damage_frame) request.damage_frame(frame);
  if (!request.damage_bytes) return socket_.Write(frame.Encode(layout()));

  std::string bytes = Join(frame.Encode(layout()));
  request.damage_bytes(bytes);
  return socket_.Write({Slice(std::move(bytes))});
}

Result<Incoming> Caller::Receive() {
  VORN_ASSIGN(const Frame frame, Frame::Read(reader_, layout()));
  VORN_ASSIGN(Incoming reply, Unpack(frame));
  const uint32_t progproc = reply.header.progproc();
  if (ProgramOf(progproc) == kRejectionProgram) return StatusOfRejection(ProcedureOf(progproc));
  // Checked after rejections, so that one sent in the clear is still reported as what it is.
  if (options_.ticket && !frame.encrypted) return Status(EFAULT);

  const std::string& offered = reply.header.nextsessionkey().key();
  if (offered.size() == kKeySize && offered != session_key()) {
    previous_key_ = std::exchange(options_.session_key, offered);
  }
  return reply;
}

Result<Incoming> Caller::Unpack(const Frame& frame) {
  const bool in_challenge = options_.ticket && session_key().empty();
  const std::string& expected = in_challenge ? options_.ticket->userkey().key() : session_key();
  Incoming reply{.payload = Join(frame.payload)};
  // The list holds copies, so `key` stays intact when the members change below.
  for (const std::string& key : {expected, proposed_key_, previous_key_}) {
    if (!frame.UnpackHeader(key, &reply.header)) continue;
    auto body = frame.UnpackBody(key, reply.header);
    // The key opened the header, so trying the others on the body would not help.
    if (!body) break;
    reply.body = *std::move(body);

    if (frame.encrypted && !in_challenge) established_ = true;
    if (frame.encrypted && key == proposed_key_) {
      // With K1 in use and K2 proposed, K2 becomes the session key, K1 the previous one, and no
      // proposal is left.
      previous_key_ = std::exchange(options_.session_key, std::exchange(proposed_key_, ""));
    }
    return reply;
  }
  return Status(EFAULT);
}

}  // namespace vorn::standin
