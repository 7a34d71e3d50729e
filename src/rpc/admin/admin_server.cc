/*
 * Serves administration calls by procedure number: the body is parsed into a typed request, the
 * procedure fills a response, and the status code travels inside that response. Serve covers
 * procedures that finish at once, while AskRdmaLayer keeps the messages alive until a completion
 * reports the status. Binding listings are paged: the first request builds a listing and gets its
 * first page, and a listing that fills a page is held for two seconds so that later requests read
 * on in the same snapshot.
 */
#include "rpc/admin/admin_server.h"

#include <algorithm>

#include "proto/common.pb.h"
#include "proto/rdma.pb.h"
#include "proto/rpcadminserver.pb.h"
#include "rpc/admin/binding_queries.h"
#include "rpc/admin/context_queries.h"
#include "rpc/admin/shutdown.h"
#include "rpc/rdma/rdma_helper.h"
#include "rpc/rpc_server.h"
#include "rpc/serve/reply.h"

namespace vorn::fs {
namespace {

constexpr int64_t MAX_CONNECTIONS_IN_PROTOBUF = 1000;
// Counted from the first page and not extended by later ones. Until it has passed, a request for a
// new listing gets EAGAIN.
constexpr Seconds kListingLifetime{2};

// One call with its messages, which live until the answer has been sent.
template <typename Request, typename Response>
struct RpcAdminWA : std::enable_shared_from_this<RpcAdminWA<Request, Response>> {
  // Null once a body that does not parse has been answered. `what` is for the log.
  static std::shared_ptr<RpcAdminWA> Parse(IncomingCall call, const char* what) {
    // Has to be owned by a shared pointer from the start, since Answer calls shared_from_this.
    auto work = std::make_shared<RpcAdminWA>();
    // The call moves in before parsing, so that a body that does not parse can be answered through
    // the same object.
    work->call = std::move(call);
    if (work->request.ParseFromString(work->call->body)) {
      return work;
    }
    RPC_TRACE(1, "rpcadmin: Unable to parse %s proc request\n", what);
    work->Answer(Status(EINVAL));
    return nullptr;
  }

  void Answer(Status status) {
    response.set_status(status.code());
    // Gives the call away, so Answer may run only once for each object. The response goes out
    // together with a reference to the whole object, which keeps it alive while it is being sent.
    AnswerWith(std::move(call), {this->shared_from_this(), &response});
  }

  IncomingCall call;
  Request request;
  Response response;
};

// For a procedure that has its answer at once.
template <typename Request, typename Response, typename Procedure>
void Serve(IncomingCall call, const char* what, Procedure procedure) {
  // Null means that Parse has already sent EINVAL, so nothing is left to do here.
  if (const auto work = RpcAdminWA<Request, Response>::Parse(std::move(call), what)) {
    work->Answer(procedure(work->request, &work->response));
  }
}

template <typename Request, typename Response>
void AskRdmaLayer(IncomingCall call, void (*ask)(const Request&, Response*, RpcCompletion)) {
  const auto work = RpcAdminWA<Request, Response>::Parse(std::move(call), "rdma list end point");
  if (work && ask != nullptr) {
    // The completion holds its own reference to `work`, so the request and the response outlive
    // this function if the answer comes later. A null `ask` means that the RDMA layer does not
    // offer the operation, which is answered with ENOTSUP.
    ask(work->request, &work->response, [work](Status status) { work->Answer(status); });
  } else if (work) {
    work->Answer(Status(ENOTSUP));
  }
}

void DoTraceLevelProc(RpcServer& server, IncomingCall call) {
  Serve<RpcTraceRequest, RpcTraceResponse>(
      std::move(call), "trace level", [&](const auto& request, auto* response) {
        // A negative level changes nothing and just reads the current one, as the response reports
        // the level in force either way.
        if (request.level() >= 0) {
          server.trace().level = static_cast<uint16_t>(request.level());
        }
        response->set_level(server.trace().level);
        return Status::Ok();
      });
}

void RemoveBindingProc(RpcServer& server, IncomingCall call) {
  Serve<RemoveBindingRequest, RemoveBindingResponse>(
      std::move(call), "remove binding", [&](const auto& request, auto*) {
        const IpAddr addr = RequestedAddress(request);
        RPC_LOG("rpcadmin: remove connection to %s \n", addr);
        return RemoveConnFromBinding(server, addr);
      });
}

void QueryContextsServe(RpcServer& server, IncomingCall call) {
  Serve<QueryContextsRequest, QueryContextsResponse>(
      std::move(call), "query bindings", [&](const auto& request, auto* response) {
        QueryContexts(server.contexts(), request, response);
        return Status::Ok();
      });
}

void CopyNumConnections(const QueryBindingsResponse& listing, int64_t start,
                        QueryBindingsResponse* page) {
  const int64_t total = listing.connections_size();
  // With 2,500 connections, start 0 gives records 0 to 999 and a next index of 1000, and start
  // 2000 gives the last 500 with `more` false. A start beyond the total gives an empty page, also
  // with `more` false.
  const int64_t end = std::min(start + MAX_CONNECTIONS_IN_PROTOBUF, total);
  for (int64_t index = start; index < end; ++index) {
    *page->add_connections() = listing.connections(index);
  }
  page->set_more(end < total);
  if (page->more()) {
    page->set_nextindex(end);
  }
}

}  // namespace

RpcAdminServer::RpcAdminServer(RpcServer& server)
    : RpcProgram(RpcAdminServerProgramId), server_(server) {}

void RpcAdminServer::RequestArrived(IncomingCall call) {
  switch (call->procedure) {
    case TraceLevelProc:
      return DoTraceLevelProc(server_, std::move(call));
    case QueryBindingProc:
      return Serve<QueryBindingsRequest, QueryBindingsResponse>(
          std::move(call), "query bindings",
          std::bind_front(&RpcAdminServer::QueryBindingsProc, this));
    case RemoveIpFromBindingProc:
      return RemoveBindingProc(server_, std::move(call));
    case QueryContextProc:
      return QueryContextsServe(server_, std::move(call));
    case RpcShutdownProc:
      return ShutdownServe(std::move(call));
    case RdmaDumpServerInfoProc:
      return AskRdmaLayer(std::move(call), Rdma().dump_server_info);
    case RdmaListEndPointProc:
      return AskRdmaLayer(std::move(call), Rdma().list_end_points);
    default:
      RPC_LOG("rpcadmin: Got a request for proc %d\n", call->procedure);
      return RpcBinding::RejectCall(std::move(call));
  }
}

Status RpcAdminServer::QueryBindingsProc(const QueryBindingsRequest& request,
                                         QueryBindingsResponse* response) {
  // Index 0 asks for a new listing, any other for a further page of the held one. Negative values
  // are refused because the index is used directly to read records.
  if (request.startindex() != 0) {
    if (!held_listing_ || request.startindex() < 0) {
      return Status(EINVAL);
    }
    CopyNumConnections(*held_listing_, request.startindex(), response);
    return Status::Ok();
  }
  // One listing is held at a time. If a second replaced it, a caller still paging would go on in
  // the wrong snapshot, and the first timer would drop the second listing early.
  if (held_listing_) {
    return Status(EAGAIN);
  }

  auto listing = std::make_shared<QueryBindingsResponse>();
  QueryBindings(server_, request, listing.get());
  // Must come before the listing is moved into `held_listing_` below, which leaves `listing` null.
  CopyNumConnections(*listing, 0, response);
  if (listing->connections_size() >= MAX_CONNECTIONS_IN_PROTOBUF) {
    held_listing_ = std::move(listing);
    GlobalDispatch::AddTimed(kListingLifetime, [this] { held_listing_.reset(); });
  }
  return Status::Ok();
}

}  // namespace vorn::fs
