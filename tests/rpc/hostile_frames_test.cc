#include "base/byte_order.h"
#include "proto/common.pb.h"
#include "proto/rpcadminserver.pb.h"
#include "rpc/rpc_fixture.h"
#include "standin/net/caller.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Caller;
using standin::Frame;
using standin::Outgoing;

// A frame whose lengths cannot be right closes its connection with E2BIG. To the calls that wait
// there, that is a connection lost like any other: E2BIG is only for a request too large to send.
constexpr int kBadLengths = EPROTO;

struct Damage {
  const char* name;
  int code;  // of a call whose reply suffers it
  std::function<void(RpcHeader&)> header = {};
  std::function<void(Frame&)> frame = {};
  std::function<void(std::string&)> bytes = {};
};

std::vector<Damage> Damages(bool secure) {
  const auto total_len = [](auto change) {
    return [change](std::string& bytes) {
      StoreBE<uint32_t>(bytes.data(), change(LoadBE<uint32_t>(bytes.data())));
    };
  };
  std::vector<Damage> damages = {
      {.name = "totalLen 11", .code = kBadLengths, .bytes = total_len([](auto) { return 11; })},
      {.name = "totalLen too large", .code = kBadLengths, .bytes = total_len([](auto) {
                                                            return 2'181'103'624u;
                                                          })},
      {.name = "a byte short", .code = kBadLengths, .bytes = total_len([](auto n) {
                                                      return n - 1;
                                                    })},
      {.name = "hdrLen 9", .code = kBadLengths, .frame = [](Frame& it) { it.header.resize(9); }},
      {.name = "hdrLen 513",
       .code = kBadLengths,
       .frame = [](Frame& it) { it.header.resize(513); }},
      {.name = "header changed", .code = EFAULT, .frame = [](Frame& it) { it.header.back() ^= 1; }},
      {.name = "body changed", .code = EFAULT, .frame = [](Frame& it) { it.body.back() ^= 1; }},
      {.name = "version 2", .code = EFAULT, .header = [](RpcHeader& it) { it.set_version(2); }},
      {.name = "no call id", .code = EFAULT, .header = [](RpcHeader& it) { it.clear_callid(); }},
  };
  if (secure) {
    damages.push_back({"header of 31", EFAULT, {}, [](Frame& it) { it.header.resize(31); }});
    damages.push_back({"body of 1", EFAULT, {}, [](Frame& it) { it.body.resize(1); }});
  }
  return damages;
}

// Asks for the trace level, which any peer may.
Outgoing Harmless() {
  RpcTraceRequest request;
  request.set_level(-1);
  return {RpcAdminServerProgramId, TraceLevelProc, request.SerializeAsString()};
}

Outgoing WithHeader(std::function<void(RpcHeader&)> edit) {
  Outgoing request = Harmless();
  request.edit_header = std::move(edit);
  return request;
}

class HostileFramesTest : public PlainAndSecureTest {
 protected:
  std::unique_ptr<Caller> NewCaller() {
    return std::make_unique<Caller>(
        standin::Endpoint{"127.0.0.1", port_},
        standin::CallerOptions{authority_ ? std::optional(authority_->Issue()) : std::nullopt});
  }

  // One whose ticket no longer travels.
  std::unique_ptr<Caller> SettledCaller() {
    auto caller = NewCaller();
    EXPECT_OK(caller->Exchange(Harmless()));
    return caller;
  }

  const uint16_t port_ = StartRpc();
};

INSTANTIATE_TEST_SUITE_P(Both, HostileFramesTest, testing::Bool(), SecurityName);

TEST_P(HostileFramesTest, ADamagedRequestClosesOnlyItsConnection) {
  const auto bystander = SettledCaller();
  for (const Damage& damage : Damages(GetParam())) {
    Outgoing request = WithHeader(damage.header);
    request.damage_frame = damage.frame;
    request.damage_bytes = damage.bytes;
    EXPECT_THAT(SettledCaller()->Exchange(request), StatusIs(ECONNRESET)) << damage.name;
    ASSERT_OK(bystander->Exchange(Harmless())) << damage.name;
  }
  EXPECT_THAT(SettledCaller()->Exchange({999, 1}), StatusIs(ECONNRESET));
}

TEST_P(HostileFramesTest, ADamagedReplyFailsOnlyTheCallsOfItsConnection) {
  standin::Node& calm = StartNode();
  const auto held = calm.faults().Hold(kEchoCall);
  const PendingCall bystander(BindingTo(calm), kEcho);

  standin::Node& hostile = StartNode();
  std::vector<Damage> damages = Damages(GetParam());
  damages.push_back({.name = "a payload of 64 KiB that does not come",
                     .code = EPROTO,
                     .bytes = [](std::string& bytes) {
                       StoreBE<uint32_t>(bytes.data(), LoadBE<uint32_t>(bytes.data()) + (64 << 10));
                     }});
  for (const Damage& damage : damages) {
    standin::Fault fault;
    if (damage.header) {
      fault.EditHeader(damage.header);
    }
    hostile.faults().Add(kEchoCall, fault.DamageFrame(damage.frame).DamageBytes(damage.bytes));
    EXPECT_THAT(Echo(BindingTo(hostile)), StatusIs(damage.code)) << damage.name;
    EXPECT_OK(Echo(BindingTo(hostile))) << damage.name;
  }
  EXPECT_TRUE(held->Await());
  held->Release();
  EXPECT_OK(bystander.Wait());
}

TEST_P(HostileFramesTest, AChallengeWithoutATicketIsRejected) {
  AuthenticationReq challenge;
  challenge.set_challenge(1);
  EXPECT_THAT(SettledCaller()->Exchange(
                  {SecureServerProgramId, ChallengeResponseProc, challenge.SerializeAsString()}),
              StatusIs(EKEYREJECTED));
}

TEST_P(HostileFramesTest, OnlyASecureConnectionRefusesReplays) {
  const int refusal = GetParam() ? ECONNRESET : 0;
  const auto numbered = [](uint64_t seq) {
    return WithHeader([seq](RpcHeader& header) { header.set_seqno(seq); });
  };
  const auto caller = NewCaller();
  EXPECT_OK(caller->Exchange(numbered(5)));
  EXPECT_OK(caller->Exchange(numbered(6)));
  EXPECT_EQ(caller->Exchange(numbered(6)).code(), refusal);

  const Outgoing other_id = WithHeader([](RpcHeader& header) { header.set_connid(9); });
  EXPECT_EQ(SettledCaller()->Exchange(other_id).code(), refusal);
  const Outgoing no_id = WithHeader([](RpcHeader& header) { header.clear_connid(); });
  EXPECT_EQ(SettledCaller()->Exchange(no_id).code(), refusal);
}

class SecureFramesTest : public HostileFramesTest {};

INSTANTIATE_TEST_SUITE_P(Only, SecureFramesTest, testing::Values(true), SecurityName);

TEST_P(SecureFramesTest, ATicketDoesNotStandInForTheSessionKey) {
  for (const uint32_t flags : {0u, standin::kBodyInClear}) {
    const auto showing = [flags](std::optional<std::string> key) {
      return WithHeader([=](RpcHeader& header) {
        header.set_flags(flags);
        key ? header.mutable_sessionkey()->set_key(*key) : header.clear_sessionkey();
      });
    };
    EXPECT_THAT(NewCaller()->Exchange(showing(std::nullopt)), StatusIs(ECONNRESET));
    EXPECT_THAT(NewCaller()->Exchange(showing(std::string(32, 'k'))), StatusIs(ECONNRESET));

    const auto honest = NewCaller();
    ASSERT_OK(honest->Connect());
    EXPECT_OK(honest->Exchange(showing(honest->session_key())));
  }
}

TEST_P(SecureFramesTest, ATicketDoesNotLetItsBearerChooseTheSessionKey) {
  const auto caller = NewCaller();
  EXPECT_OK(caller->Send(WithHeader([](RpcHeader& header) {
    header.set_isrequest(false);
    header.clear_sessionkey();
    header.set_keygeneration(0);
    header.mutable_nextsessionkey()->set_key(std::string(32, 'k'));
  })));
  caller->Send(Harmless()).IgnoreError();  // the connection may be gone already
  EXPECT_THAT(caller->Receive(), StatusIs(ECONNRESET));
}

TEST_P(SecureFramesTest, ARequestInClearIsNotServed) {
  RpcHeader sent;
  Outgoing request = WithHeader([&](RpcHeader& header) { sent = header; });
  request.damage_frame = [&](Frame& frame) { frame = Frame::Pack(sent, Harmless().body, ""); };
  EXPECT_THAT(SettledCaller()->Exchange(request), StatusIs(ECONNRESET));
}

}  // namespace
}  // namespace vorn::test
