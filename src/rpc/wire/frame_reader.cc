/*
 * Cuts the incoming byte stream into frames with a small state machine. The steps run in the order
 * head, header, body, and a good frame ends in DeliverFrame; an unusable ticket leads from the
 * header to Reject instead. A step names its successor and the bytes that one needs through Next,
 * and a step that names none falls back to reading a head. The steps share one frame and one
 * header object, so a frame must be delivered before the next is read.
 */
#include "rpc/wire/frame_reader.h"

#include "proto/rpcheader.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/binding/incoming_binding.h"
#include "rpc/net/rpc_socket.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_trace.h"
#include "rpc/serve/reply.h"
#include "rpc/wire/frame_checks.h"
#include "rpc/wire/frame_delivery.h"
#include "rpc/wire/inbound_frame.h"

namespace vorn::fs {
namespace {

// A buffer that one large body has grown beyond this is given back.
constexpr size_t kMaxIdleBuffer = 256 << 10;

// total_len counts what follows the length word, and what exceeds LengthBeforePayload is payload.
// The last test therefore keeps the payload length from falling below zero, where an unsigned
// value would wrap to a huge one.
bool HasSoundLengths(const FrameHead& head, const SocketAddr& peer) {
  if (head.total_len < kMinTotalLen || head.total_len > kMaxTotalLen) {
    RPC_LOG("totalLen bad, %d, received from [%s]:%u\n", head.total_len, peer.ip(), peer.port());
    return false;
  }
  if (head.hdr_len < kMinHdrLen || head.hdr_len > kMaxHdrLen) {
    RPC_LOG("hdrlen bad, %d, secure %d, received from [%s]:%u\n", head.hdr_len, head.encrypted,
            peer.ip(), peer.port());
    return false;
  }
  if (head.total_len < head.LengthBeforePayload()) {
    RPC_LOG("lengths all wrong total=%d, ticket=%d, hdr=%d, msg=%d, received from [%s]:%u\n",
            head.total_len, head.ticket_len, head.hdr_len, head.body_len, peer.ip(), peer.port());
    return false;
  }
  RPC_TRACE(5, "*** <Start: tLen %d, ticketLen %d, hdrLen %d, reqLen %d, received from [%s]:%u\n",
            head.total_len, head.ticket_len, head.hdr_len, head.body_len, peer.ip(), peer.port());
  return true;
}

class FrameReader final : public MessageReader {
 public:
  explicit FrameReader(RpcSocket& socket) : socket_(socket), input_(socket.input()) {}

  bool Step() override {
    // Too little input leaves the state as it is, so the same step is tried again later. Otherwise
    // step_ is reset to ReadHead before the step runs, not after, or the reset would undo the
    // step's own call of Next.
    if (!input_.Has(BytesForStep())) {
      return false;
    }
    (this->*std::exchange(step_, &FrameReader::ReadHead))();
    return true;
  }

 private:
  // The head's size depends on the layout. Before a connection is known, the server's own setting
  // decides; afterwards the binding does.
  bool SecureLayout() const {
    const RpcConnection* connection = socket_.connection();
    return connection != nullptr ? connection->channel().peer().secure
                                 : RpcServer::partOfSecureCluster();
  }

  size_t BytesForStep() const {
    return step_ == &FrameReader::ReadHead ? FrameHead::SizeOf(SecureLayout()) : wanted_;
  }

  void Next(void (FrameReader::*step)(), size_t wanted) {
    step_ = step;
    wanted_ = wanted;
  }

  void ReadHead();
  void ReadHeader();
  void ReadBody();
  void Reject();

  RpcSocket& socket_;
  InputBuffer& input_;
  RpcHeader header_;
  // Built from header_, which must stay declared above it, as members are initialised in order of
  // declaration.
  InboundFrame frame_{.header = header_};
  void (FrameReader::*step_)() = &FrameReader::ReadHead;
  size_t wanted_ = 0;
  RejectReason rejection_ = RejectReason::kBadTicket;
};

void FrameReader::ReadHead() {
  const bool secure = SecureLayout();
  const FrameHead head = FrameHead::Parse(input_.Take(FrameHead::SizeOf(secure)).data(), secure);
  if (head.total_len == 0) {
    return;  // a wake-up, which is no frame
  }
  if (!HasSoundLengths(head, socket_.peer())) {
    socket_.CloseSocket(Status(E2BIG));
    return;
  }
  frame_.head = head;
  // A small frame is awaited whole, payload included, and DeliverRequest relies on that. For a
  // large one, ticket and header are enough to go on.
  Next(&FrameReader::ReadHeader,
       head.IsSmall() ? head.LengthBehindHead() : head.ticket_len + head.hdr_len);
}

void FrameReader::ReadHeader() {
  const FrameHead& head = frame_.head;
  const std::string_view ticket = input_.Take(head.ticket_len);
  const std::string_view header = input_.Take(head.hdr_len);

  const HeaderVerdict verdict = ValidateRpcHeader(socket_, ticket, header, &frame_);
  if (verdict == HeaderVerdict::kBroken) {
    socket_.CloseSocket(Status(EFAULT));
    return;
  }
  if (verdict != HeaderVerdict::kGood) {
    rejection_ = verdict == HeaderVerdict::kNoServerKey ? RejectReason::kNoServerKey
                                                        : RejectReason::kBadTicket;
    // The call's body and payload are skipped unread, so that reading resumes at the next head.
    // Reject itself needs no input, hence the zero below.
    socket_.payload().Drain(head.body_len + head.PayloadLength());
    Next(&FrameReader::Reject, 0);
    return;
  }

  // Looking up the program before the body arrives avoids waiting for a body nobody can handle.
  // Replies go to a waiting call and need no program.
  if (frame_.header.isrequest()) {
    frame_.program = socket_.server().LookupProgram(frame_.program_id());
    if (frame_.program == nullptr) {
      RPC_LOG("prog: %d, proc %d, RpcProgram not found\n", frame_.program_id(), frame_.procedure());
      socket_.CloseSocket(Status(ENOSYS));
      return;
    }
  }
  Next(&FrameReader::ReadBody, head.body_len);
}

void FrameReader::ReadBody() {
  if (ValidateRequest(socket_, input_.Take(frame_.head.body_len), &frame_)) {
    DeliverFrame(socket_, frame_);
  } else {
    socket_.CloseSocket(Status(EFAULT));
  }
  if (frame_.plain.capacity() > kMaxIdleBuffer) {
    // The swap frees the memory, whereas clear() could keep the capacity. The limit is 256 << 10 =
    // 262144 bytes, and a buffer of exactly that size is kept.
    std::string().swap(frame_.plain);
  }
}

void FrameReader::Reject() {
  RpcConnection* connection = socket_.connection();
  // The rejection has to be sent on some connection, and a frame whose ticket was unusable may not
  // have given the socket one.
  if (connection == nullptr) {
    connection = &CreateAnon(socket_, RpcServer::partOfSecureCluster());
  }
  RejectUnreadableCall(*connection, rejection_);
}

}  // namespace

std::unique_ptr<MessageReader> NewFrameReader(RpcSocket& socket) {
  return std::make_unique<FrameReader>(socket);
}

}  // namespace vorn::fs
