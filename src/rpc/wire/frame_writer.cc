/*
 * Turns an outgoing call or reply into the bytes of a frame. FormatMsg numbers a request, chooses
 * the key or ticket, fills the shared header message, and lets Compose measure, place and seal the
 * parts. The order matters: the header must be complete before Compose takes its size, and the
 * head is written last because it holds the checksums. Head, ticket and header are appended to
 * `out`, while the payload and any body that needs no change are only referred to by the returned
 * layout. After a failure `out` has its old length again.
 */
#include "rpc/wire/frame_writer.h"

#include "base/iovec.h"
#include "base/status_codes.h"
#include "proto/rpcheader.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rdma/access_info.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "security/encryption.h"
#include "security/ticket.h"

namespace vorn::fs {
namespace {

// What the address lists may take of a header, so that it fits whatever else it carries.
constexpr size_t kAddressBudget = 320;
// Charged against kAddressBudget per address. The 320 bytes hold at most 53 IPv4 addresses (318)
// or 16 IPv6 addresses (304).
constexpr size_t kIpv4FieldSize = 6;
constexpr size_t kIpv6FieldSize = 19;

// A header or a body: a message, or else bytes.
struct FramePart {
  // If this is null, `bytes` is the content. The part owns neither, so the message or buffer must
  // outlive the composing of the frame.
  const RpcMessage* message = nullptr;
  std::string_view bytes = {};
  size_t size = 0;
};

// ByteSizeLong also caches the sizes inside the message, which Flatten depends on. The message
// must not change between the two.
FramePart PartOf(const RpcMessage& message) {
  return {.message = &message, .size = message.ByteSizeLong()};
}

FramePart PartOf(std::string_view bytes) { return {.bytes = bytes, .size = bytes.size()}; }

// Finds the body of a frame, taking it out of `payload` when that is where it is.
Result<FramePart> BodyOf(const RpcWorkArea& work, std::span<const iovec>* payload) {
  // With neither a message nor serialised bytes, a single payload vector is taken to be the body.
  // Two or more vectors stay payload, and the body is then empty.
  const bool lone_vector = work.message == nullptr && !work.serialized && payload->size() == 1;
  if (lone_vector) {
    // Emptying the caller's span keeps the vector from being counted and sent a second time as
    // payload.
    const iovec vector = std::exchange(*payload, {}).front();
    // The limit is exclusive here. Compose tests the length again, since sealing can make a body
    // longer.
    if (vector.iov_len >= kMaxBodyLen) {
      RPC_TRACE(1, "rpcbinding: serialize failed, len %d too large, max %d allowed\n",
                vector.iov_len, kMaxBodyLen);
      return Status(E2BIG);
    }
    return PartOf({static_cast<const char*>(vector.iov_base), vector.iov_len});
  }

  const FramePart body =
      work.message != nullptr ? PartOf(*work.message) : PartOf(work.serialized.value_or(""));
  if (body.size >= kMaxBodyLen) {
    RPC_TRACE(1, "rpcbinding: message too big - RPC to %s program %d, procedure %d msglen %d \n",
              work.binding->GetPeerSockAddr(), work.program, work.procedure, body.size);
    return Status(E2BIG);
  }
  // Protobuf reports unset required fields here. The call in Flatten does not check for them, so
  // this has to happen first.
  if (body.message != nullptr && !body.message->IsInitialized()) {
    RPC_TRACE(1,
              "rpcbinding: body serialize failed - RPC to %s program %d, procedure %d msglen %d \n",
              work.binding->GetPeerSockAddr(), work.program, work.procedure, body.size);
    return Status(E2BIG);
  }
  return body;
}

// The bytes of a part; a message is serialised at `place`.
std::string_view Flatten(const FramePart& part, char* place) {
  if (part.message == nullptr) {
    return part.bytes;
  }
  // Uses the sizes cached by PartOf and checks no bounds, so `place` must have room for part.size
  // bytes.
  part.message->SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(place));
  return {place, part.size};
}

// Encrypts a part to `place`. `what` is for the log.
Status Seal(const FramePart& part, const RpcKey& key, char* place, const char* what) {
  if (part.size == 0) {
    return Status::Ok();
  }
  // A message is serialised just behind the room for the IV, where its ciphertext will lie, and is
  // then encrypted in place without a second buffer. Bytes are read from where they already are.
  const std::string_view plain = Flatten(part, place + kIvSize);
  const Status sealed = Encrypt(key.bytes(), plain, {place, GetEncryptedSize(part.size)}).status();
  if (!sealed.ok()) {
    RPC_TRACE(1, "Encryption of %s failed\n", what);
  }
  return sealed;
}

// The budget is shared through the pointer: what the external list uses is no longer there for the
// local one. Invalid addresses cost nothing.
void ListAddresses(const std::vector<IpAddr>& addresses, bool external, size_t* budget,
                   RpcHeader* header) {
  for (size_t i = 0; i < addresses.size(); ++i) {
    const IpAddr& addr = addresses[i];
    if (!addr.isValid()) {
      RPC_LOG(external ? "Ignore invalid external IP: %s index: %d\n"
                       : "Ignore invalid internal/local IP: %s index: %d\n",
              "Invalid IP", i);
      continue;
    }
    const size_t cost = addr.isIpv4() ? kIpv4FieldSize : kIpv6FieldSize;
    if (cost > *budget) {
      // Goes on instead of stopping, because a smaller address may still fit: after 16 IPv6
      // addresses 16 bytes are left, enough for two IPv4 ones.
      continue;
    }
    *budget -= cost;
    if (addr.isIpv4()) {
      header->add_ipaddr(addr.ipv4());
    } else {
      header->add_ipv6addr(addr.ipv6().bytes.data(), addr.ipv6().bytes.size());
    }
  }
}

// Only the low eight bits of the binding's flags travel. The two masked flags are never copied
// from the binding; kBodyInClear is set afresh for each frame, and a file server marks itself
// unless this binding acts as a client.
uint32_t HeaderFlags(uint32_t binding_flags, bool file_server, bool body_in_clear) {
  uint32_t flags = binding_flags & 0xff & ~(kBindingKeepAddresses | kBodyInClear);
  if (file_server && (binding_flags & kBindingAsClient) == 0) {
    flags |= kBindingFromFileServer;
  }
  return body_in_clear ? flags | kBodyInClear : flags;
}

void TraceFrame(const RpcWorkArea& work, const FrameHead& head, uint32_t flags) {
  RPC_TRACE(3, "Peer %s program %d, procedure %d flags %u msgxor %u \n",
            work.binding->GetPeerSockAddr(), work.program, work.procedure, flags, head.body_xor);
  RPC_TRACE(
      5, "-->totalLen %d, ticketLen %d, hdrLen %d, reqLen %d, callid:%lld, seq:%lld, secure:%d\n",
      head.total_len, head.ticket_len, head.hdr_len, head.body_len, work.ids.call_id, work.ids.seq,
      head.encrypted);
}

void SetKey(const RpcKey& key, Key* field) { field->set_key(key.bytes().data(), RpcKey::kSize); }

}  // namespace

FrameWriter::FrameWriter(RpcServer& server)
    : server_(server),
      header_(std::make_unique<RpcHeader>()),
      local_ips_(server.local_addresses().GetLocalIpAddresses()) {}

// Defined here, where RpcHeader is a complete type, as the unique_ptr needs that to delete it.
FrameWriter::~FrameWriter() = default;

Result<FrameLayout> FrameWriter::FormatMsg(RpcConnection& connection, RpcWorkArea& work,
                                           std::string* out) {
  // The payload goes out as it is, with no head in front, and neither `out` nor the sequence
  // number is touched.
  if (work.unframed) {
    return FrameLayout{.payload = work.options.payload,
                       .wire_size = IovLength(work.options.payload)};
  }
  RpcChannel& channel = connection.channel();
  // A reply keeps the ids of its request, by which the caller finds the call again. A request
  // takes the next number of its connection, and this must happen before FillHeader copies the
  // ids. A number is not given back if a later step fails.
  if (!work.is_reply) {
    work.ids.epoch = channel.epoch();
    work.ids.seq = ++connection.session().seq;
    work.ids.conn_id = connection.session().id;
  }
  VORN_ASSIGN(const Protection protection, ChooseProtection(connection, work));
  FillHeader(channel, work, protection);
  // A proposal holds the new key itself, so it may only go into a header that will be encrypted.
  if (protection.key) {
    VORN_TRY(ProposeKeyChange(channel));
  }
  AttachRdmaAccessInfo(channel.binding(), protection.key.has_value(), header_.get());

  const size_t old_size = out->size();
  Result<FrameLayout> layout = Compose(channel, work, protection, out);
  if (!layout.ok()) {
    // Drops what Compose had appended and keeps what was there before. If `out` held 500 bytes and
    // grew to 620 before sealing failed, it goes back to 500.
    out->resize(old_size);
  } else if (work.is_reply && !work.options.quiet) {
    RPC_TRACE(4, "<Rpc %s %d.%d e:%d seq:%lld callId %u  connId %u len:%d\n",
              work.binding->GetPeerSockAddr(), work.program, work.procedure, work.ids.epoch,
              work.ids.seq, work.ids.call_id, work.ids.conn_id, layout->wire_size);
  }
  return layout;
}

// Returns an empty Protection for a frame in clear, a key alone once the session key can be used,
// or else a ticket together with the key inside it. A ticket is never returned without a key,
// which FillHeader relies on when it adds the session key.
Result<FrameWriter::Protection> FrameWriter::ChooseProtection(RpcConnection& connection,
                                                              const RpcWorkArea& work) {
  RpcChannel& channel = connection.channel();
  Protection protection;
  if (!channel.peer().secure || !work.encrypt) {
    return protection;
  }
  protection.encrypt_body = work.body_sealed || channel.EncryptsBody(work.options);

  if (work.is_reply) {
    // A reply uses the key kept with its call and not the channel's current one, which may have
    // changed in the meantime. If there is none, the ticket below is used.
    protection.key = work.reply_key;
  } else if (connection.session().authenticated) {
    protection.key = channel.keys().current();
  }
  if (protection.key) {
    return protection;
  }

  // Until the peer has used the session key on this connection, it is shown our ticket.
  protection.ticket = channel.tickets().OwnOrReload();
  if (!protection.ticket) {
    return Status(kErrNoTicket);
  }
  if (!IsTicketAndKeyUsable(*protection.ticket)) {
    return Status(kErrTicketExpired);
  }
  protection.key = RpcKey::From(protection.ticket->userkey().key());
  if (!protection.key) {
    return Status(kErrNoTicket);
  }
  return protection;
}

void FrameWriter::FillHeader(RpcChannel& channel, const RpcWorkArea& work,
                             const Protection& protection) {
  RpcHeader& header = *header_;
  // The header object is reused from frame to frame, so optional fields of the last one would
  // otherwise be sent again.
  header.Clear();
  header.set_version(kHeaderVersion);
  header.set_epoch(work.ids.epoch);
  header.set_progproc(MakeProgProc(work.program, work.procedure));
  header.set_seqno(work.ids.seq);
  header.set_callid(work.ids.call_id);
  header.set_isrequest(!work.is_reply);
  header.set_connid(work.ids.conn_id);
  // The body counts as clear only under an encrypted header. A frame without a key does not get
  // the flag.
  header.set_flags(HeaderFlags(channel.peer().flags, server_.settings().is_file_server,
                               protection.key && !protection.encrypt_body));
  if (work.ids.no_timeout) {
    header.set_islocal(true);
  }
  if (work.options.rdma_payload) {
    header.set_rdmapayload(true);
  }
  // Next to a ticket the header is sealed with the ticket's key, so this is how the peer learns
  // the session key that later frames use.
  if (protection.ticket && channel.keys().current()) {
    SetKey(*channel.keys().current(), header.mutable_sessionkey());
  }
  // Our capabilities are repeated until the peer's own are known, and also when the call asks for
  // an echo.
  if (!channel.PeerCapabilities() || work.echo_capabilities) {
    header.set_capabilities(kAcceptsClearBodies);
  }
  RPC_TRACE(3, "peer %s numIps %d capabilities %u  flags %u encryptProtobuf %d \n",
            work.binding->GetPeerSockAddr(), channel.connections().size(), kAcceptsClearBodies,
            header.flags(), work.options.encrypt_body);
  AddAddresses(channel);
}

// Tells the peer where it can call us back.
void FrameWriter::AddAddresses(RpcChannel& channel) {
  const std::vector<IpAddr>& external_ips = server_.external().ips;
  const uint32_t flags = channel.peer().flags;
  const bool external = !external_ips.empty() && (flags & kBindingExternalAddresses) != 0;
  // Without external addresses the local ones are always listed. With them, flags of 0 give local
  // only, and otherwise the two flags decide, so both lists or neither may be sent. With neither,
  // the peer id is left out as well, and the receiver's peer check then lets the frame pass.
  const bool local = external_ips.empty() || flags == 0 || (flags & kBindingLocalAddresses) != 0;
  if (!external && !local) {
    return;
  }

  size_t budget = kAddressBudget;
  if (external) {
    ListAddresses(external_ips, true, &budget, header_.get());
  }
  if (local) {
    ListAddresses(local_ips_, false, &budget, header_.get());
    // The exchange makes this writer report the empty list once, not for each frame.
    if (local_ips_.empty() && !std::exchange(missing_ips_reported_, true)) {
      RPC_LOG("Could not find local IP addresses, check VORN_SUBNETS");
    }
  }
  // The port must match the list: the listening port if local addresses were sent, the advertised
  // one if only external ones were.
  header_->set_listenport(local ? channel.peer().listen_port : channel.peer().advertised_port);
  header_->set_peerid(server_.host_id());
  // The function pointer may be null, and 0 is then sent as the port.
  header_->set_rdmaport(Rdma().port != nullptr ? Rdma().port(server_.instance()) : 0);
}

Status FrameWriter::ProposeKeyChange(RpcChannel& channel) {
  SessionKeys& keys = channel.keys();
  if (channel.state() != RpcChannel::State::kConnected ||
      !keys.IsChangeDue(server_.timer().tick())) {
    return Status::Ok();
  }
  // A session is not extended beyond the ticket that opened it.
  if (const auto ticket = channel.tickets().peer(); ticket && IsTicketExpired(*ticket)) {
    RPC_TRACE(1, "Closing the binding %s as ticket obtained for user %d got expired\n",
              channel.binding().GetPeerSockAddr(), ticket->usercreds().uid());
    // The error goes back through FormatMsg, so the message that was about to carry the proposal
    // is not sent at all.
    return Status(ETIME);
  }
  // A key already proposed is offered again, so that the peer sees the same one in successive
  // frames until the change takes place. A random key is made only when there is none.
  if (!keys.next()) {
    VORN_ASSIGN(const RpcKey key, NewRandomKey());
    keys.SetNextSessionKey(key, keys.generation());
  }
  SetKey(*keys.next(), header_->mutable_nextsessionkey());
  // Read after SetNextSessionKey, so that the generation sent is the one that goes with the stored
  // key.
  header_->set_keygeneration(keys.generation());
  return Status::Ok();
}

Result<FrameLayout> FrameWriter::Compose(RpcChannel& channel, const RpcWorkArea& work,
                                         const Protection& protection, std::string* out) {
  FrameLayout layout = {.head_offset = out->size(), .payload = work.options.payload};
  // May move the lone vector out of layout.payload, so it has to run before the payload's length
  // is taken.
  VORN_ASSIGN(const FramePart body, BodyOf(work, &layout.payload));
  const FramePart header = PartOf(*header_);
  // A body that was sealed earlier still counts as encrypted, but must not be sealed twice.
  const bool seal_body = protection.encrypt_body && !work.body_sealed;
  const std::string_view ticket =
      protection.ticket ? protection.ticket->encryptedticket() : std::string_view();

  FrameHead head = {.secure_layout = channel.peer().secure,
                    .encrypted = protection.key.has_value()};
  head.ticket_len = ticket.size();
  head.hdr_len = head.encrypted ? GetEncryptedSize(header.size) : header.size;
  head.body_len = seal_body ? GetEncryptedSize(body.size) : body.size;
  const size_t total_len = head.LengthBeforePayload() + IovLength(layout.payload);
  // The sum is tested as a size_t before it is stored in the head, where a larger value might not
  // fit.
  if (ticket.size() > kMaxTicketLen || head.body_len > kMaxBodyLen || total_len > kMaxTotalLen) {
    return Status(E2BIG);
  }
  head.total_len = total_len;

  // Bytes that travel as they are stay where they are.
  layout.body = seal_body ? std::string_view() : body.bytes;
  // A body left in its own buffer takes no room in `out`. If 1000 bytes precede the payload and
  // 600 of them are such a body, `out` grows by the length word and 400 bytes.
  layout.head_size = kLengthWordSize + head.LengthBeforePayload() - layout.body.size();
  layout.wire_size = kLengthWordSize + total_len;
  out->resize(layout.head_offset + layout.head_size);
  // Taken after the resize, which may move the buffer.
  char* const start = out->data() + layout.head_offset;
  // The copy returns the end of the ticket, which is where the header starts. An empty ticket puts
  // the header directly behind the head.
  char* const header_place = std::ranges::copy(ticket, start + head.size()).out;
  char* const body_place = header_place + head.hdr_len;

  if (head.encrypted) {
    VORN_TRY(Seal(header, *protection.key, header_place, "hdr"));
  } else {
    // A checksum is written only for a part in clear. Flatten also serialises the header into its
    // place here, so the call is needed for more than the sum.
    head.hdr_xor = ComputeXor(Flatten(header, header_place));
  }
  if (seal_body) {
    VORN_TRY(Seal(body, *protection.key, body_place, "msg"));
  } else if (!protection.encrypt_body) {
    head.body_xor = ComputeXor(Flatten(body, body_place));
  }
  // Must follow the checksums above, which are part of the head.
  head.Write(start);
  TraceFrame(work, head, header_->flags());
  return layout;
}

}  // namespace vorn::fs
