#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "standin/credentials.h"
#include "standin/net/call.h"
#include "standin/net/endpoint.h"
#include "standin/net/slice.h"

namespace vorn::fs {
class RpcHeader;
}

namespace vorn::standin {

// A request that has arrived and passed the checks of the transport.
struct Request {
  NodeId node = 0;
  Endpoint endpoint = {};   // Where the node accepted the connection.
  uint64_t connection = 0;  // Counts the connections of that node from 1.
  fs::MonoTime time = {};   // By the library's clock.

  uint16_t program = 0;
  uint16_t procedure = 0;
  std::shared_ptr<const fs::RpcHeader> header = {};
  std::string body = {};  // Decrypted.
  Slice payload = {};

  bool encrypted = false;
  bool body_encrypted = false;
  bool carried_ticket = false;

  // These two are filled in the log only.
  std::optional<Credentials> creds = {};        // As the request states them.
  std::optional<Credentials> ticket_user = {};  // Of the binding's ticket.

  template <typename Message>
  Message As() const {
    Message message;
    message.ParsePartialFromString(body);
    return message;
  }
};

// Which requests a fault is for, or which ones to take from the log. 0 stands for any.
struct Match {
  uint16_t program = 0;
  uint16_t procedure = 0;
  NodeId node = 0;
  std::function<bool(const Request&)> condition = {};

  Match On(NodeId only) const { return {program, procedure, only, condition}; }

  // Narrows by content: FileCall(fs::UnlinkProc).Where<fs::UnlinkRequest>([](auto& r) { ... }).
  template <typename Message, typename Predicate>
  Match Where(Predicate holds) const {
    return {program, procedure, node, [holds](const Request& request) {
              const auto message = request.As<Message>();
              return holds(message);
            }};
  }

  bool Fits(const Request& request) const;
};

// Any request, the authentication included.
inline Match AnyCall() { return {}; }

Match FileCall(uint16_t procedure = 0);
Match CldbCall(uint16_t procedure = 0);
Match PolicyCall(uint16_t procedure = 0);
Match AuthCall(uint16_t procedure = 0);

}  // namespace vorn::standin
