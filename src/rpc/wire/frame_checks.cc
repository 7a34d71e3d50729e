/*
 * Decides whether an arriving frame may be acted on, and opens its sealed parts. ValidateRpcHeader
 * comes first: it opens the header by check byte, by the binding's key or by the ticket's user
 * key, and notes in the InboundFrame what it found. ValidateRequest relies on those notes to
 * demand the session key where it is due and to open or check the body. IsReplayAttack compares
 * ids and sequence numbers with what the connection's session has recorded, and records the new
 * ones.
 */
#include "rpc/wire/frame_checks.h"

#include "proto/rpcheader.pb.h"
#include "rpc/binding/challenge.h"
#include "rpc/binding/channel.h"
#include "rpc/binding/incoming_binding.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/wire/inbound_frame.h"
#include "security/encryption.h"
#include "security/ticket.h"

// Is always false; on the way it logs why a frame fails, if the RPC trace is at level 2.
#define FALSE_SAYING_WHY(...) (RpcTrace::Enabled(2) && (RPC_LOG(__VA_ARGS__), false))

namespace vorn::fs {
namespace {

bool Open(std::string_view key, std::string_view sealed, std::string* plain) {
  // Sized beforehand because Decrypt writes into the string. An empty part counts as opened
  // without Decrypt being called.
  plain->resize(GetDecryptedSize(sealed.size()));
  return sealed.empty() || Decrypt(key, sealed, *plain).ok();
}

// Missing fields are the business of IsComplete.
bool Parse(std::string_view bytes, RpcHeader* header) {
  return header->ParsePartialFromArray(bytes.data(), bytes.size());
}

bool IsComplete(const RpcHeader& header) {
  return (header.IsInitialized() && header.version() == kHeaderVersion) ||
         FALSE_SAYING_WHY("Rpc header is incorrect\n");
}

// Around a key change the peer may be one key ahead of us, or one behind.
bool OpenWithOtherSessionKey(RpcSocket& socket, std::string_view sealed, std::string* plain) {
  if (socket.connection() == nullptr) {
    return false;
  }
  SessionKeys& keys = socket.connection()->channel().keys();
  // Only one other key is tried: the proposed next one if there is any, else the previous one.
  const std::optional<RpcKey>& other = keys.next() ? keys.next() : keys.previous();
  if (!other || !Open(other->bytes(), sealed, plain)) {
    return false;
  }
  RPC_TRACE(2, "Changing session key for [%s]:%u\n", socket.peer().ip(), socket.peer().port());
  // A frame that opens under the next key proves that the peer has it, so we change over too. One
  // under the previous key was merely late and changes nothing.
  if (keys.next()) {
    keys.Change(socket.server().timer().tick());
  }
  return true;
}

// The key of a frame without a ticket. The answer to our challenge comes under our user key.
std::optional<RpcKey> KeyOfBinding(RpcSocket& socket, InboundFrame* frame) {
  // The socket must have a connection here; both callers check that first.
  RpcChannel& channel = socket.connection()->channel();
  if (channel.keys().current()) {
    frame->session_key_used = true;
    return channel.keys().current();
  }
  const std::optional<RpcKey> key = channel.tickets().OwnUserKey();
  if (!key) {
    RPC_TRACE(2, "Packet came with session key. However, the session key for %d is not known\n",
              socket.fd());
  }
  return key;
}

bool OpenClearHeader(std::string_view bytes, InboundFrame* frame) {
  // Only clear headers have their check byte compared. For a sealed one, decryption has to succeed
  // instead.
  if (ComputeXor(bytes) != frame->head.hdr_xor) {
    return FALSE_SAYING_WHY("hdr xor failed\n");
  }
  return Parse(bytes, &frame->header) || FALSE_SAYING_WHY("hdr parse failed\n");
}

bool OpenHeaderWithoutTicket(RpcSocket& socket, std::string_view sealed, InboundFrame* frame) {
  const SocketAddr& peer = socket.peer();
  if (socket.connection() == nullptr) {
    return FALSE_SAYING_WHY(
        "Packet came with session key. However, the connection (%d) is not known\n", socket.fd());
  }
  const std::optional<RpcKey> key = KeyOfBinding(socket, frame);
  if (!key) {
    return false;
  }
  // The second attempt writes over whatever the first one left in `plain`.
  if (!Open(key->bytes(), sealed, &frame->plain) &&
      !OpenWithOtherSessionKey(socket, sealed, &frame->plain)) {
    return FALSE_SAYING_WHY(
        "Unable to decrypt packet data using session key. Packet from [%s]:%u appears to be "
        "tampered\n",
        peer.ip(), peer.port());
  }
  return Parse(frame->plain, &frame->header) ||
         FALSE_SAYING_WHY("Unable to parse decrypted hdr from [%s]:%u\n", peer.ip(), peer.port());
}

Status OpenTicket(RpcSocket& socket, std::string_view sealed, InboundFrame* frame) {
  // One throttle serves all sockets. It is never destroyed, so it stays usable while the process
  // exits.
  static auto& throttle = *new LineThrottle;
  const SocketAddr& peer = socket.peer();
  auto ticket = std::make_shared<Ticket>();
  const Status opened = DecryptTicket(sealed, ticket.get(), &peer.ip());
  if (opened.ok()) {
    // Set only on success, so later steps can take a non-null ticket as one that was decrypted.
    frame->ticket = std::move(ticket);
  } else if (const auto line = throttle.Admit(StrFormat(
                 "Unable to decrypt server ticket from sock %d using serverkey, ipAddr [%s]:%u, "
                 "Err = %d\n",
                 socket.fd(), peer.ip(), peer.port(), opened))) {
    WriteRpcLog(*line);
  }
  return opened;
}

bool IsWhole(const Ticket& ticket, int fd) {
  if (!ticket.has_usercreds()) {
    return FALSE_SAYING_WHY("Ticket from %d does not have user credentials. Invalid ticket\n", fd);
  }
  if (!ticket.usercreds().has_uid()) {
    return FALSE_SAYING_WHY("Ticket from %d does not have uid. Invalid ticket\n", fd);
  }
  // The conversion fails if the ticket holds no usable key, so the header is not tried with a bad
  // one.
  return RpcKey::From(ticket.userkey().key()) ||
         FALSE_SAYING_WHY("Ticket from %d does not have user key. Invalid ticket\n", fd);
}

bool OpenHeaderWithTicket(int fd, std::string_view ticket, std::string_view sealed,
                          InboundFrame* frame) {
  if (!IsWhole(*frame->ticket, fd)) {
    return false;
  }
  // The type is read from the ticket as it arrived, not from its decrypted content.
  const Result<ServerKeyType> key_type = GetTicketKeyType(ticket);
  if (!key_type.ok()) {
    return FALSE_SAYING_WHY("Unable to get key type, error [%d].\n", key_type.code());
  }
  frame->key_type = *key_type;
  if (!Open(frame->ticket->userkey().key(), sealed, &frame->plain)) {
    return FALSE_SAYING_WHY("Unable to decrypt packet data from %d using user key\n", fd);
  }
  return Parse(frame->plain, &frame->header) ||
         FALSE_SAYING_WHY("Unable to parse decrypted hdr from %d\n", fd);
}

HeaderVerdict OpenHeader(RpcSocket& socket, std::string_view ticket, std::string_view header,
                         InboundFrame* frame) {
  using enum HeaderVerdict;
  // A ticket on a clear frame is ignored: it is not decrypted, and frame->ticket stays null.
  if (!frame->head.encrypted) {
    return OpenClearHeader(header, frame) ? kGood : kBroken;
  }
  if (ticket.empty()) {
    return OpenHeaderWithoutTicket(socket, header, frame) ? kGood : kBroken;
  }
  if (const Status opened = OpenTicket(socket, ticket, frame); !opened.ok()) {
    // ENOENT is told apart, so that a key lacking on our side is not blamed on the ticket. Once a
    // ticket is present, other failures, even an unreadable header, count as a bad ticket; without
    // one they make the frame broken.
    return opened == ENOENT ? kNoServerKey : kBadTicket;
  }
  return OpenHeaderWithTicket(socket.fd(), ticket, header, frame) ? kGood : kBadTicket;
}

// A ticket alone does not make its bearer the peer of a binding: that takes the challenge, whose
// answer is the session key.
bool KnowsSessionKey(RpcSocket& socket, RpcChannel& channel, const RpcHeader& header) {
  const SocketAddr& peer = socket.peer();
  if (!header.has_sessionkey()) {
    return FALSE_SAYING_WHY(
        "Peer [%s]:%u did not include session key in the header. Closing connection\n", peer.ip(),
        peer.port());
  }
  if (!channel.keys().current()) {
    return FALSE_SAYING_WHY(
        "Peer [%s]:%u sent a request using session key and the session key is not known. Closing "
        "connection\n",
        peer.ip(), peer.port());
  }
  const std::optional<RpcKey> shown = RpcKey::From(header.sessionkey().key());
  // The previous key is accepted too, as the peer may not have followed a key change yet. The test
  // of `shown` matters: an unusable key gives an empty optional, which would equal an empty
  // previous().
  return (shown && (shown == channel.keys().current() || shown == channel.keys().previous())) ||
         FALSE_SAYING_WHY("Peer [%s]:%u sent an invalid session key. Closing connection\n",
                          peer.ip(), peer.port());
}

bool OpenBody(RpcSocket& socket, std::string_view sealed, InboundFrame* frame) {
  if (!frame->ticket && socket.connection() == nullptr) {
    return FALSE_SAYING_WHY("Packet came with session key. However, the connection is not known\n");
  }
  // A frame with a ticket is sealed under that ticket's user key, one without under the key of the
  // binding.
  const std::optional<RpcKey> key =
      frame->ticket ? RpcKey::From(frame->ticket->userkey().key()) : KeyOfBinding(socket, frame);
  if (!key) {
    return false;
  }
  // A challenge is sealed under its ticket's user key, so session keys are not tried on it.
  // `plain` may be overwritten, because the header has been parsed out of it already.
  if (!Open(key->bytes(), sealed, &frame->plain) &&
      (frame->is_challenge || !OpenWithOtherSessionKey(socket, sealed, &frame->plain))) {
    return FALSE_SAYING_WHY("Unable to decrypt message for prog %d, proc %d callid %u seqNo %lld\n",
                            frame->program_id(), frame->procedure(), frame->header.callid(),
                            frame->header.seqno());
  }
  frame->body = frame->plain;
  return true;
}

bool KeepsToItsConnectionId(RpcConnection& connection, uint32_t id) {
  std::optional<uint32_t>& recorded = connection.session().peer_conn_id;
  // The first id seen binds the connection: after 7, a frame with 8 fails.
  if (recorded) {
    return id == *recorded ||
           FALSE_SAYING_WHY("Connection id is incorrect in Rpc header, expected %u, got %u\n",
                            *recorded, id);
  }
  RpcChannel& channel = connection.channel();
  for (const RpcConnection& other : channel.connections().all()) {
    // This connection's own id is still empty at this point, so it cannot match itself. A match
    // means that the id is in use on another connection of the same channel.
    if (other.session().peer_conn_id == id) {
      return FALSE_SAYING_WHY(
          "Connection from [%s]:%u has a connection id that matchesthe connection id of another "
          "known connection [%s]:%u. This indicates a replay attack\n",
          connection.addr(), channel.peer().port, other.addr(), channel.peer().port);
    }
  }
  recorded = id;
  return true;
}

bool IsFresh(RpcConnection& connection, const RpcHeader& header) {
  if (!header.has_connid()) {
    return FALSE_SAYING_WHY("Connection id missing in Rpc header from %d\n", connection.fd());
  }
  if (!KeepsToItsConnectionId(connection, header.connid())) {
    return false;
  }
  uint64_t& last_seen = connection.session().peer_seq;
  // Numbers must rise strictly but may leave gaps: after 5, another 5 fails and 9 passes, and then
  // 7 fails. A refused frame does not move the mark.
  if (header.seqno() <= last_seen) {
    return FALSE_SAYING_WHY(
        "Sequence number of request went back in time, last seen %lld, got %lld\n", last_seen,
        header.seqno());
  }
  last_seen = header.seqno();
  return true;
}

}  // namespace

HeaderVerdict ValidateRpcHeader(RpcSocket& socket, std::string_view ticket, std::string_view header,
                                InboundFrame* frame) {
  // Clears what an earlier frame may have left, since a stale ticket would pick the wrong key for
  // the body.
  frame->ticket.reset();
  frame->key_type = ServerKey;
  frame->session_key_used = false;
  if (const auto verdict = OpenHeader(socket, ticket, header, frame);
      verdict != HeaderVerdict::kGood) {
    return verdict;
  }
  // Must precede the reading of header fields below, as Parse accepts a header that lacks required
  // ones.
  if (!IsComplete(frame->header)) {
    return HeaderVerdict::kBroken;
  }
  // Set only for a good verdict, so the frame must not go on to ValidateRequest after any other. A
  // challenge sent in clear is not treated as one.
  frame->is_challenge = frame->head.encrypted && frame->header.isrequest() &&
                        IsChallenge(frame->program_id(), frame->procedure());
  return HeaderVerdict::kGood;
}

bool ValidateRequest(RpcSocket& socket, std::string_view body, InboundFrame* frame) {
  // A challenge is exempt, because its sender does not have the session key yet: the answer brings
  // it.
  if (frame->ticket && !frame->is_challenge) {
    if (RpcConnection* connection = GetConnectionTo(socket, *frame)) {
      if (!KnowsSessionKey(socket, connection->channel(), frame->header)) {
        return false;
      }
      // The frame was sealed under the user key, but its header has just proved that the peer
      // holds the session key, so it counts as having used it.
      frame->session_key_used = true;
    }
  }
  // The flag comes from the header, which has been opened by now. A body sent in clear inside an
  // encrypted frame falls through to the check byte, like that of a clear frame.
  if (frame->head.encrypted && (frame->header.flags() & kBodyInClear) == 0) {
    return OpenBody(socket, body, frame);
  }

  frame->body = body;
  const uint8_t found = ComputeXor(body);
  return found == frame->head.body_xor ||
         FALSE_SAYING_WHY("proto xor failed, msgLen %u expected %u found %u \n", body.size(),
                          frame->head.body_xor, found);
}

bool IsReplayAttack(RpcConnection& connection, const InboundFrame& frame) {
  // Replies and clear frames are not checked and leave the recorded numbers alone. Call this once
  // for a frame: a second call would find its own sequence number recorded and report a replay.
  return frame.head.encrypted && frame.header.isrequest() && !IsFresh(connection, frame.header);
}

}  // namespace vorn::fs
