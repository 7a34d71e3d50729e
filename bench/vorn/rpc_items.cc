// Calls of the RPC layer to the cluster's CLDB, through the transport the client itself uses. The
// call asks where the coordination service is: a small request, a small reply, no disk.

#include <atomic>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/ip_addr.h"
#include "cldb/cldb_call.h"
#include "dispatch/event.h"
#include "items.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_thr.h"

namespace vorn::bench {
namespace {

using fs::cldb::GetZkConnectStringRequest;
using fs::cldb::GetZkConnectStringResponse;

// Times one small CLDB request in two ways: from a caller that waits for each reply, and from 64
// lanes that each send their next call when the last completes. Both use the one binding that Cldb
// makes from the session's CLDB host. Connect prepares both with an untimed call, so making the
// binding is not part of a sample.
constexpr int kBlockingCalls = 5000;
constexpr int kLanes = 64;
constexpr int kCallsPerLane = 300;

// One binding, as the client would make to a CLDB that it knows by address.
fs::RpcBinding* Cldb(const Session& session) {
  // Made on the first call and kept, so later calls do not parse the host again. The last colon
  // divides address from port. Without one, the check stops the run before the port is read.
  static fs::RpcBinding* const binding = [&] {
    const size_t colon = session.cldb_host.rfind(':');
    const fs::IpAddr address = fs::IpAddr::FromNumeric(session.cldb_host.substr(0, colon));
    VORN_CHECK(colon != std::string::npos && address.isValid());
    return fs::RpcBinding::GetBindingTo(
        {.ips = {address},
         .port = static_cast<uint16_t>(std::stoi(session.cldb_host.substr(colon + 1)))});
  }();
  return binding;
}

fs::Status Call(fs::RpcBinding* binding, GetZkConnectStringResponse* response) {
  // Built once and only read, so the blocking calls do not pay for making a request.
  static const GetZkConnectStringRequest request;
  return fs::RpcThr::SendRequest(binding, fs::kCldbProgram, fs::cldb::GetZkConnectStringProc,
                                 &request, response);
}

void Connect(Session& session) {
  GetZkConnectStringResponse response;
  VORN_CHECK(Call(Cldb(session), &response).ok());
}

std::vector<double> BlockingCalls(Session& session) {
  fs::RpcBinding* const binding = Cldb(session);
  GetZkConnectStringResponse response;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBlockingCalls; ++i) {
    VORN_CHECK(Call(binding, &response).ok() && response.status() == 0);
  }
  return {MicrosecondsSince(start) / kBlockingCalls};
}

// Sends its next call from the completion of the last.
struct Lane {
  // The count is tested before it drops, so a lane that starts at 300 sends 300 calls, and the
  // 301st Send finds zero and reports the end. With one call out at a time, the lane can reuse its
  // request and response.
  void Send() {
    if (calls_left-- == 0) {
      finished.Set();
      return;
    }
    fs::RpcThr::SendRequest(binding, fs::kCldbProgram, fs::cldb::GetZkConnectStringProc, &request,
                            &response, {}, [this](fs::Status status) {
                              // Checked before the next Send, which reuses the response.
                              VORN_CHECK(status.ok() && response.status() == 0);
                              Send();
                            });
  }

  fs::RpcBinding* binding = nullptr;
  int calls_left = kCallsPerLane;
  GetZkConnectStringRequest request;
  GetZkConnectStringResponse response;
  fs::Event finished;
};

std::vector<double> CallsInFlight(Session& session) {
  // Sized at once and never grown, because the completions hold pointers to the lanes.
  std::vector<Lane> lanes(kLanes);
  const Clock::time_point start = Clock::now();
  for (Lane& lane : lanes) {
    lane.binding = Cldb(session);
    lane.Send();
  }
  // The lanes must outlive their calls, so each is waited for before the vector goes.
  for (Lane& lane : lanes) {
    lane.finished.Wait();
  }
  // 64 * 300 is 19200 calls; in 9600 us that is 2 per microsecond.
  return {double{kLanes * kCallsPerLane} / MicrosecondsSince(start)};
}

}  // namespace

std::vector<Item> RpcItems() {
  return {
      {.name = "rpc",
       .work = "one small blocking RPC",
       .figures = {{"call", Scale::kLatency, Bar{.value = 2.0, .at_most = true}}},
       .prepare = Connect,
       .sample = BlockingCalls},
      {.name = "rpc-64",
       .work = "small RPCs, 64 in flight on one binding",
       .figures = {{"calls", Scale::kRate, Bar{.value = 3.0}}},
       .prepare = Connect,
       .sample = CallsInFlight},
  };
}

}  // namespace vorn::bench
