/*
 * Runs a node whose handlers echo a call, reverse its sealed payload or name its caller, so that
 * tests can watch these cross the wire.
 */
#include "echo_node.h"

#include "proto/cldb.pb.h"

namespace vorn::standin {

// The node takes the service's address, which holds because service_ is declared before node and
// so outlives it.
EchoNode::EchoNode(NodeOptions options) : node({&service_}, std::move(options)) {
  service_.AddRaw(kEcho, [this](Call& call, std::string_view body) {
    ++echoes;
    call.reply_payload() = {call.payload()};
    return std::string(body);
  });
  service_.AddRaw(kEchoHeadApart, [this](Call& call, std::string_view body) {
    ++echoes;
    call.reply_payload() = {call.payload()};
    call.SendHeadApart();
    return std::string(body);
  });
  service_.Add(kWhoAmI, [](Call& call, const fs::cldb::ResolveCredsRequest&,
                           fs::cldb::ResolveCredsResponse* reply) {
    if (!call.caller()) return Status(EACCES);
    reply->set_uid(call.caller()->uid);
    return Status::Ok();
  });
  service_.AddRaw(kReverse, [](Call& call, std::string_view) {
    // A payload that cannot be unsealed counts as empty, and the reply is then a sealed empty
    // string.
    const std::string plain = call.Unseal(call.payload().view()).value_or("");
    call.reply_payload() = {Slice(call.Seal({Slice(std::string(plain.rbegin(), plain.rend()))}))};
    return "";
  });
}

fs::cldb::ResolveCredsResponse EchoNode::WhoAmI(Caller& caller, uint32_t uid) {
  fs::cldb::ResolveCredsRequest request;
  request.mutable_creds()->set_uid(uid);
  fs::cldb::ResolveCredsResponse reply;
  const Status sent = caller.Call(kProgram, kWhoAmI, request, &reply);
  // A transport failure is stored negated, which keeps it apart from a handler's positive EACCES.
  if (!sent.ok()) reply.set_status(-sent.code());
  return reply;
}

}  // namespace vorn::standin
