#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "proto/cldb.pb.h"
#include "standin/net/caller.h"
#include "standin/net/node.h"

namespace vorn::standin {

// A node with a small program of its own.
class EchoNode {
 public:
  static constexpr uint16_t kProgram = 667;
  static constexpr uint16_t kEcho = 1;     // Gives body and payload back.
  static constexpr uint16_t kWhoAmI = 2;   // Answers with the uid that the request acts for.
  static constexpr uint16_t kReverse = 3;  // Reverses an encrypted payload.

  explicit EchoNode(NodeOptions options = {}) : node({&service_}, std::move(options)) {
    service_.AddRaw(kEcho, [this](Call& call, std::string_view body) {
      ++echoes;
      call.reply_payload() = {call.payload()};
      return std::string(body);
    });
    service_.Add(kWhoAmI, [](Call& call, const fs::cldb::ResolveCredsRequest&,
                             fs::cldb::ResolveCredsResponse* reply) {
      if (!call.caller()) return Status(EACCES);
      reply->set_uid(call.caller()->uid);
      return Status::Ok();
    });
    service_.AddRaw(kReverse, [](Call& call, std::string_view) {
      const std::string plain = call.Unseal(call.payload().view()).value_or("");
      call.reply_payload() = {Slice(call.Seal({Slice(std::string(plain.rbegin(), plain.rend()))}))};
      return "";
    });
  }

  static Outgoing Echo(std::string body = "hello", Payload payload = {}) {
    return {kProgram, kEcho, std::move(body), std::move(payload)};
  }

  static Match Echoes() { return {kProgram, kEcho}; }

  // Claims to be `uid`.
  static fs::cldb::ResolveCredsResponse WhoAmI(Caller& caller, uint32_t uid) {
    fs::cldb::ResolveCredsRequest request;
    request.mutable_creds()->set_uid(uid);
    fs::cldb::ResolveCredsResponse reply;
    const Status sent = caller.Call(kProgram, kWhoAmI, request, &reply);
    if (!sent.ok()) reply.set_status(-sent.code());
    return reply;
  }

 private:
  Service service_{kProgram};

 public:
  std::atomic<int> echoes = 0;
  Node node;
};

}  // namespace vorn::standin
