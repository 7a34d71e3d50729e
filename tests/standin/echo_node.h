#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "standin/net/caller.h"
#include "standin/net/node.h"

namespace vorn::fs::cldb {
class ResolveCredsResponse;
}  // namespace vorn::fs::cldb

namespace vorn::standin {

// A node with a small program of its own.
class EchoNode {
 public:
  static constexpr uint16_t kProgram = 667;
  static constexpr uint16_t kEcho = 1;           // Gives body and payload back.
  static constexpr uint16_t kWhoAmI = 2;         // Answers with the uid that the request acts for.
  static constexpr uint16_t kReverse = 3;        // Reverses an encrypted payload.
  static constexpr uint16_t kEchoHeadApart = 4;  // Echoes, the reply's head written on its own.

  explicit EchoNode(NodeOptions options = {});

  static Outgoing Echo(std::string body = "hello", Payload payload = {}) {
    return {kProgram, kEcho, std::move(body), std::move(payload)};
  }

  static Match Echoes() { return {kProgram, kEcho}; }

  // Claims to be `uid`.
  static fs::cldb::ResolveCredsResponse WhoAmI(Caller& caller, uint32_t uid);

 private:
  Service service_{kProgram};

 public:
  std::atomic<int> echoes = 0;
  Node node;
};

}  // namespace vorn::standin
