#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/event.h"
#include "rpc/rpc_thr.h"
#include "standin/net/authority.h"
#include "standin/net/node.h"
#include "standin/net/service.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace vorn::fs {
class Key;
}  // namespace vorn::fs

namespace vorn::test {

inline constexpr uint16_t kTestProgram = 667;
inline constexpr uint16_t kEcho = 1;      // answers with the request's body and payload
inline constexpr uint16_t kEchoToo = 22;  // the same, for faults that must spare other calls
inline constexpr char kCluster[] = "test.cluster";

inline const standin::Match kEchoCall = {kTestProgram, kEcho};
inline const standin::Match kEchoTooCall = {kTestProgram, kEchoToo};

// The message of every test call. Its body is two bytes longer than a short text.
fs::Key Text(std::string text);

// Bytes in which a misplaced piece shows.
std::string Pattern(size_t size, int seed = 0);

// Runs `action` on an RPC thread and waits for it.
void OnRpcThread(const std::function<void()>& action, int instance = 0);

// Lets the call timer tick. With a TestClock these are its only ticks.
void Tick(int times, int instance = 0);

// Waits until so many connections of the binding are in use.
[[nodiscard]] bool AwaitConnected(fs::RpcBinding* binding, size_t count);

// A blocking call that must come back with its own text if it succeeds.
fs::Status Echo(fs::RpcBinding* binding, const std::string& text = "hello",
                uint16_t procedure = kEcho, fs::CallOptions options = {});

// A call in flight. Its destructor waits for it.
class PendingCall {
 public:
  PendingCall(fs::RpcBinding* binding, uint16_t procedure, fs::CallOptions options = {},
              std::string text = "pending");
  ~PendingCall();

  // Looks after all that the RPC thread has been given so far.
  bool finished() const;
  fs::Status Wait() const;
  const std::string& answer() const;

 private:
  const int instance_;
  const std::unique_ptr<const fs::Key> request_;
  const std::unique_ptr<fs::Key> response_;
  fs::Status status_;
  fs::Event finished_;
};

// The library's transport beside the stand-in's. Nothing runs until a test starts it.
class RpcTest : public testing::Test {
 protected:
  RpcTest();

  // Before `StartRpc` and `StartNode`: makes the cluster secure, and gives this process a ticket
  // and the server key.
  void MakeSecure();
  void Login(const standin::TicketOptions& options = {});

  // Returns the port of instance 0.
  uint16_t StartRpc(fs::RpcSettings settings = {}, int instances = 1);

  // A server of the test program on 127.0.0.1 and the addresses that follow it.
  standin::Node& StartNode(int addresses = 1);

  static fs::BindingRequest RequestFor(const standin::Node& node);
  static fs::RpcBinding* BindingTo(const standin::Node& node, int instance = 0);

  TempDir dir_;
  ScopedEnv no_ticket_file_{"VORN_TICKETFILE_LOCATION", dir_.Path("no-ticket")};
  std::shared_ptr<standin::Authority> authority_;
  standin::Service service_{kTestProgram};
  std::vector<std::unique_ptr<standin::Node>> nodes_;
};

// Runs each test on a plain and on a secure cluster.
class PlainAndSecureTest : public RpcTest, public testing::WithParamInterface<bool> {
 protected:
  PlainAndSecureTest() {
    if (GetParam()) {
      MakeSecure();
    }
  }
};

inline std::string SecurityName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Secure" : "Plain";
}

}  // namespace vorn::test
