#include "rpc/rpc_fixture.h"

#include "proto/security.pb.h"
#include "rpc/binding/channel.h"
#include "rpc/rpc_server.h"
#include "security/security.h"

namespace vorn::test {

using namespace fs;

Key Text(std::string text) {
  Key message;
  message.set_key(std::move(text));
  return message;
}

// The step of 31 repeats after 256 bytes, so i / 256 shifts each block by one: byte 0 is 0 and
// byte 256 is 1 with seed 0. The prime period keeps repeats off round offsets: byte 4096 is 16,
// and the pattern starts again at 4099. Doubling overshoots and the resize trims, so 50,000 bytes
// are cut from 65,584.
std::string Pattern(size_t size, int seed) {
  constexpr size_t kPeriod = 4099;  // a prime
  std::string bytes;
  for (size_t i = 0; i < kPeriod; ++i) {
    bytes.push_back(static_cast<char>(i * 31 + i / 256 + seed));
  }
  while (bytes.size() < size) {
    bytes += bytes;
  }
  bytes.resize(size);
  return bytes;
}

// The task refers to this frame, which stays alive until done is set. Do not call it from the RPC
// thread itself, which would then wait for a task that it has to run.
void OnRpcThread(const std::function<void()>& action, int instance) {
  Event done;
  RpcServer::Of(instance)->Post([&] {
    action();
    done.Set();
  });
  done.Wait();
}

void Tick(int times, int instance) {
  OnRpcThread(
      [=] {
        // All ticks run in one task, so no other task of this thread comes between them.
        for (int i = 0; i < times; ++i) {
          RpcServer::Of(instance)->timer().RunCallTimer();
        }
      },
      instance);
}

bool AwaitConnected(RpcBinding* binding, size_t count) {
  return Eventually([=] { return binding->channel().connections().CountConnected() == count; });
}

Status Echo(RpcBinding* binding, const std::string& text, uint16_t procedure, CallOptions options) {
  const Key request = Text(text);
  Key response;
  // A failed call returns here, so the text is compared on success alone and tests can expect
  // errors from Echo.
  VORN_TRY(RpcThr::SendRequest(binding, kTestProgram, procedure, &request, &response,
                               std::move(options)));
  EXPECT_EQ(response.key(), text);
  return Status::Ok();
}

PendingCall::PendingCall(RpcBinding* binding, uint16_t procedure, CallOptions options,
                         std::string text)
    : instance_(binding->instance()),
      request_(std::make_unique<const Key>(Text(std::move(text)))),
      response_(std::make_unique<Key>()) {
  // The completion writes through this, and the transport uses both messages until then, so the
  // object must stay in place. The destructor's wait ensures that. The status is stored before the
  // event is set, so whoever has waited reads the final value.
  RpcThr::SendRequest(binding, kTestProgram, procedure, request_.get(), response_.get(),
                      std::move(options), [this](Status status) {
                        status_ = status;
                        finished_.Set();
                      });
}

PendingCall::~PendingCall() { finished_.Wait(); }

// Meaningful once Wait has returned, since the response may be filled in at any time before.
const std::string& PendingCall::answer() const { return response_->key(); }

bool PendingCall::finished() const {
  // The second task runs in a later pass than the first, and so after that one's completions.
  OnRpcThread([] {}, instance_);
  OnRpcThread([] {}, instance_);
  return finished_.IsSet();
}

Status PendingCall::Wait() const {
  finished_.Wait();
  return status_;
}

RpcTest::RpcTest() {
  for (const uint16_t procedure : {kEcho, kEchoToo}) {
    // The body is returned as raw bytes without being parsed, so even a malformed one comes back
    // unchanged.
    service_.AddRaw(procedure, [](standin::Call& call, std::string_view body) {
      call.reply_payload() = {call.payload()};
      return std::string(body);
    });
  }
}

void RpcTest::MakeSecure() {
  authority_ = std::make_shared<standin::Authority>();
  Security& security = Security::GetSecurityInstance();
  ASSERT_OK(security.cluster_options().SetClusterOption(kCluster, "secure", "true"));
  ASSERT_OK(security.keys().SetKey(ServerKey, authority_->key(ServerKey)));
  Login();
}

void RpcTest::Login(const standin::TicketOptions& options) {
  ASSERT_OK(Security::GetSecurityInstance().tickets().SetTicketAndKey(ServerKey, kCluster,
                                                                      authority_->Issue(options)));
}

uint16_t RpcTest::StartRpc(RpcSettings settings, int instances) {
  // The Security instance is shared by the whole process, so a plain cluster is set explicitly and
  // does not inherit "true" from an earlier test.
  if (!authority_) {
    EXPECT_OK(Security::GetSecurityInstance().cluster_options().SetClusterOption(kCluster, "secure",
                                                                                 "false"));
  }
  settings.cluster_name = kCluster;
  const Result<uint16_t> port = RpcThr::Initialize(settings, instances);
  EXPECT_OK(port);
  return port.value_or(0);
}

standin::Node& RpcTest::StartNode(int addresses) {
  standin::NodeOptions options = {.addresses = {}, .authority = authority_};
  for (int i = 1; i <= addresses; ++i) {
    options.addresses.push_back("127.0.0." + std::to_string(i));
  }
  const std::vector<const standin::Service*> services = {&service_};
  // The vector holds pointers, so the returned reference stays valid when more nodes are added.
  return *nodes_.emplace_back(std::make_unique<standin::Node>(services, std::move(options)));
}

BindingRequest RpcTest::RequestFor(const standin::Node& node) {
  BindingRequest request = {.port = node.port(), .cluster_name = kCluster};
  for (const std::string& address : node.addresses()) {
    request.ips.push_back(IpAddr::FromNumeric(address));
  }
  return request;
}

RpcBinding* RpcTest::BindingTo(const standin::Node& node, int instance) {
  BindingRequest request = RequestFor(node);
  request.instance = instance;
  return RpcBinding::GetBindingTo(request);
}

}  // namespace vorn::test
