#pragma once

#include <memory>

#include "base/status.h"
#include "rpc/rpc_program.h"

namespace vorn::fs {

class QueryBindingsRequest;
class QueryBindingsResponse;
class RpcServer;

// The administration program of one RPC instance, which it serves on that instance's thread. Only
// the request to stop the process asks who is calling.
class RpcAdminServer final : public RpcProgram {
 public:
  explicit RpcAdminServer(RpcServer& server);

  void RequestArrived(IncomingCall call) override;

 private:
  Status QueryBindingsProc(const QueryBindingsRequest& request, QueryBindingsResponse* response);

  RpcServer& server_;

  // A listing of a page or more, for as long as its further pages can be asked for.
  std::shared_ptr<const QueryBindingsResponse> held_listing_;
};

}  // namespace vorn::fs
