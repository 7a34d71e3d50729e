#include "standin/net/connection.h"

#include <optional>
#include <string>

#include "standin/net/admission.h"
#include "standin/net/node_state.h"
#include "standin/net/reply_writer.h"

namespace vorn::standin {
namespace {

// A server names itself in every frame: its addresses, the port that goes with them, its id and
// its RDMA port, which is 0 here, all together.
void Introduce(const NodeOptions& node, uint16_t port, fs::RpcHeader* header) {
  for (const std::string& address : node.addresses) {
    const Endpoint endpoint = {address, port};
    if (endpoint.is_ipv6()) {
      header->add_ipv6addr(endpoint.AddressBytes());
    } else {
      header->add_ipaddr(endpoint.Ipv4Number());
    }
  }
  header->set_listenport(port);
  header->set_peerid(node.id);
  header->set_rdmaport(0);
}

PendingReply ReplyTo(const fs::RpcHeader& request, const NodeOptions& node, uint16_t port) {
  PendingReply reply;
  fs::RpcHeader& header = reply.header;
  header.set_version(1);
  header.set_isrequest(false);
  header.set_epoch(request.epoch());
  header.set_progproc(request.progproc());
  header.set_seqno(request.seqno());
  header.set_callid(request.callid());
  header.set_connid(request.connid());
  if (request.islocal()) header.set_islocal(true);
  Introduce(node, port, &header);
  header.set_flags(0);
  header.set_capabilities(kAcceptsClearBodies);
  return reply;
}

void TurnIntoRejection(uint16_t reason, PendingReply* reply) {
  reply->header.set_progproc(ProgProc(kRejectionProgram, reason));
  reply->body.clear();
  reply->payload.clear();
  if (reason == kRejectTicket || reason == kRejectNoServerKey) reply->session = nullptr;
}

// Fills the reply, by carrying the request out unless the fault says otherwise.
// The reply, or what sends it later.
Call::Later Answer(const Request& request, const Service& service, const Fault::Steps& fault,
                   PendingReply* reply) {
  Call::Later later;
  std::optional<uint16_t> rejection = fault.rejection;
  if (fault.status) {
    reply->body = service.StatusReply(request.procedure, *fault.status);
  } else if (fault.body) {
    reply->body = *fault.body;
  } else if (!rejection) {
    Call call(request.node, request.payload, request.header->islocal(), reply->session.get());
    reply->body = service.Run(request.procedure, call, request.body);
    reply->payload = std::move(call.reply_payload());
    reply->head_apart = call.head_apart();
    rejection = call.rejection();
    later = call.TakeLater();
  }
  if (rejection) TurnIntoRejection(*rejection, reply);
  if (!rejection && later) return later;
  for (const auto& edit : fault.edits) {
    edit({reply->header, reply->body, reply->payload});
  }
  return nullptr;
}

// Sends the reply as the fault says: now, or once its hold lets go, or after its delay.
void SendAsTheFaultSays(const std::shared_ptr<ReplyWriter>& writer, Timer& timer,
                        PendingReply&& reply, const Fault::Steps& fault, bool more_to_come) {
  if (fault.held == nullptr && fault.delay.count() == 0) {
    writer->Send(std::move(reply), fault, more_to_come);
    return;
  }
  Fault::Steps rest = fault;
  rest.held = nullptr;  // A reply that is never released must not keep its own holder alive.
  auto send = [writer, reply = std::move(reply), rest] { writer->Send(PendingReply(reply), rest); };
  if (fault.held != nullptr) {
    fault.held->Add(std::move(send));
  } else {
    timer.After(fault.delay, std::move(send));
  }
}

}  // namespace

Connection::Connection(Socket socket, uint64_t number, bool reading, NodeState& node)
    : node_(node),
      number_(number),
      endpoint_(socket.local()),
      writer_(std::make_shared<ReplyWriter>(
          std::move(socket), node.options.authority ? Layout::kSecure : Layout::kPlain)),
      reading_(reading),
      thread_("standin-serve", [this] { Run(); }) {}

Connection::~Connection() { End(HangUp::kReset); }

void Connection::End(HangUp how) {
  writer_->End(how);
  std::lock_guard lock(mutex_);
  changed_.notify_one();
}

bool Connection::ended() const { return writer_->ended(); }

void Connection::SetReading(bool reading) {
  std::lock_guard lock(mutex_);
  reading_ = reading;
  changed_.notify_one();
}

bool Connection::AwaitPermissionToRead() {
  bool paused = false;
  {
    std::lock_guard lock(mutex_);
    paused = !reading_;
  }
  // Without the lock, which a write to a full socket could hold for long.
  if (paused) writer_->Flush();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return reading_ || ended(); });
  return !ended();
}

void Connection::Run() {
  SocketReader reader(writer_->socket(), /*watches=*/true);
  ServeFrames(reader);
  writer_->Flush();
  End(HangUp::kClose);
  reader.Drain();  // Unread bytes would turn the close into a reset, which can cost sent replies.
  finished_ = true;
}

void Connection::ServeFrames(SocketReader& reader) {
  std::optional<Admission> admission;
  if (node_.options.authority) {
    admission.emplace(*node_.options.authority, node_.sessions, writer_->socket().peer().address);
  }
  bool together = false;  // requests of the group that has arrived came with others
  while (reader.Await().ok() && AwaitPermissionToRead()) {
    const Result<Frame> frame = Frame::Read(reader, writer_->layout());
    if (ended() || (!frame.ok() && frame.status() != E2BIG)) return;

    // Replies to requests that came together go out together, before the thread waits again.
    next_is_here_ = Frame::BeginsWhole(reader.unread());
    together = together || next_is_here_;
    if (!next_is_here_) {
      reader.WatchNextWait(!together);
      together = false;
    }
    const Status status =
        frame.ok() ? Receive(*frame, admission ? &*admission : nullptr) : frame.status();
    if (!next_is_here_ || !status.ok()) writer_->Flush();
    if (status.ok()) continue;
    ++node_.refused_frames;
    if (status != ENOKEY && status != EKEYREJECTED) return;

    // The header could not be read, so the rejection names no call.
    PendingReply rejection = ReplyTo(fs::RpcHeader(), node_.options, endpoint_.port);
    TurnIntoRejection(status == ENOKEY ? kRejectNoServerKey : kRejectTicket, &rejection);
    writer_->Send(std::move(rejection), {});
  }
}

Status Connection::Receive(const Frame& frame, Admission* admission) {
  const std::shared_ptr<fs::RpcHeader> header = FreshHeader();
  std::string key;
  if (admission != nullptr) {
    VORN_ASSIGN(key, admission->Admit(frame, header.get()));
  } else if (!frame.UnpackHeader(key, header.get())) {
    return Status(EFAULT);
  }
  std::optional<std::string> body = frame.UnpackBody(key, *header);
  if (!body || !header->isrequest()) return Status(EFAULT);

  Request request = Describe(frame, header);
  request.body = *std::move(body);
  const auto service = node_.services.find(request.program);
  if (service == node_.services.end()) return Status(ENOSYS);

  PendingReply reply = ReplyTo(*header, node_.options, endpoint_.port);
  if (admission != nullptr) reply.session = admission->session();
  if (IsChallenge(*header)) reply.user_key = key;

  // Settled before the request shows in the log, where a test may be waiting to change the script.
  const Fault fault = node_.silent ? Fault().Ignore() : node_.options.faults->Take(request);
  if (node_.options.log->enabled()) Log(request, *service->second, reply.session.get());
  Serve(request, *service->second, fault.steps(), std::move(reply));
  return Status::Ok();
}

// The last request's header, unless it is still held: parsing into it again allocates nothing.
std::shared_ptr<fs::RpcHeader> Connection::FreshHeader() {
  if (last_header_ == nullptr || last_header_.use_count() > 1) {
    last_header_ = std::make_shared<fs::RpcHeader>();
  }
  return last_header_;
}

Request Connection::Describe(const Frame& frame,
                             std::shared_ptr<const fs::RpcHeader> header) const {
  return {.node = node_.options.id,
          .endpoint = endpoint_,
          .connection = number_,
          .time = fs::Clock::Now(),
          .program = ProgramOf(header->progproc()),
          .procedure = ProcedureOf(header->progproc()),
          .header = header,
          .payload = frame.payload.empty() ? Slice() : frame.payload.front(),
          .encrypted = frame.encrypted,
          .body_encrypted = frame.encrypted && (header->flags() & kBodyInClear) == 0,
          .carried_ticket = !frame.ticket.empty()};
}

void Connection::Log(Request request, const Service& service, const Session* session) const {
  request.creds = service.CredentialsIn(request.procedure, request.body);
  if (session != nullptr) request.ticket_user = session->holder().user;
  node_.options.log->Add(std::move(request));
}

void Connection::Serve(const Request& request, const Service& service, const Fault::Steps& fault,
                       PendingReply&& reply) {
  // A fault that waits or cuts must find the earlier replies gone.
  if (fault.before || fault.delay.count() != 0 || fault.held || fault.hang_up) writer_->Flush();
  if (fault.before) fault.before();
  if (fault.hang_up == When::kBeforeRequest) End(fault.how);
  if (fault.ignore || ended()) return;

  const Call::Later later = Answer(request, service, fault, &reply);
  if (!later) {
    Deliver(std::move(reply), fault);
    return;
  }
  // A reply that comes later is held or delayed as any other.
  later([writer = writer_, timer = node_.timer,
         reply = std::make_shared<PendingReply>(std::move(reply)),
         fault](std::string body, Payload payload) {
    reply->body = std::move(body);
    reply->payload = std::move(payload);
    for (const auto& edit : fault.edits) {
      edit({reply->header, reply->body, reply->payload});
    }
    SendAsTheFaultSays(writer, *timer, PendingReply(*reply), fault, false);
  });
}

void Connection::Deliver(PendingReply&& reply, const Fault::Steps& fault) {
  SendAsTheFaultSays(writer_, *node_.timer, std::move(reply), fault, next_is_here_);
}

}  // namespace vorn::standin
