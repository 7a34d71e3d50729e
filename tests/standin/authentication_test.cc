/*
 * Tests how a node authenticates its callers: the challenge, the session key that results, the
 * checks on tickets and the change of keys. The fixture runs an echo node that shares an Authority
 * with the tests, which issues tickets and holds the keys. A Caller given only a ticket goes
 * through the challenge on its first exchange, while one that is also given a session key joins
 * the existing session under its own connection id. Results are read from status codes, from the
 * node's request log and from the number of echoes served.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "echo_node.h"
#include "proto/cldb.pb.h"
#include "standin/net/cipher.h"
#include "support/test_clock.h"

namespace vorn::standin {
namespace {

using namespace std::chrono_literals;

// A base class and not a member, because bases are built in the order listed and EchoNode needs
// the authority in its constructor.
struct WithAuthority {
  const std::shared_ptr<Authority> authority = std::make_shared<Authority>();
};

class AuthenticationTest : public ::testing::Test, public WithAuthority, public EchoNode {
 protected:
  AuthenticationTest() : EchoNode({.authority = authority}) {}

  // The edit is applied to the header of the outgoing request, which lets a test send fields that
  // a well-behaved caller would not.
  Outgoing EchoWith(std::function<void(fs::RpcHeader&)> edit) {
    Outgoing request = Echo();
    request.edit_header = std::move(edit);
    return request;
  }

  int Refresh(const std::string& encrypted_ticket) {
    fs::RefreshTicketReq request;
    request.set_encryptedticket(encrypted_ticket);
    fs::RefreshTicketResp reply;
    EXPECT_TRUE(
        caller.Call(fs::SecureServerProgramId, fs::RefreshTicketProc, request, &reply).ok());
    return reply.status();
  }

  // Must stay above caller, which is initialised from it.
  const fs::TicketAndKey ticket = authority->Issue({.user = {1000, {100}, "ann"}});
  Caller caller{node.endpoint(), {.ticket = ticket}};
};

TEST_F(AuthenticationTest, OneChallengeServesAllConnectionsOfABinding) {
  ASSERT_EQ(caller.Exchange(Echo()).code(), 0);
  const auto in_clear = EchoWith([](fs::RpcHeader& header) { header.set_flags(kBodyInClear); });
  EXPECT_EQ(caller.Exchange(in_clear)->body, "hello");
  // Same key, new connection id: the node accepts it without a second challenge, so the log holds
  // one authentication call and three echoes.
  Caller second(node.endpoint(), {ticket, caller.session_key(), 2});
  EXPECT_EQ(second.Exchange(Echo()).code(), 0);

  const auto log = node.log().Requests();
  ASSERT_EQ(log.size(), 4);
  EXPECT_EQ(node.log().Count(AuthCall()), 1);
  EXPECT_TRUE(log[1].carried_ticket && log[1].body_encrypted);
  EXPECT_FALSE(log[2].carried_ticket || log[2].body_encrypted);
  // The second connection is still known as ann, by way of the session.
  EXPECT_EQ(log[3].ticket_user, (Credentials{1000, {100}, "ann"}));
}

TEST_F(AuthenticationTest, RefusesReplaysAndStrangers) {
  ASSERT_EQ(caller.Exchange(Echo()).code(), 0);
  const std::string key = caller.session_key();
  const auto status = [&](CallerOptions options, const Outgoing& request) {
    return Caller(node.endpoint(), std::move(options)).Exchange(request).code();
  };
  // The original caller still holds id 1. The later cases use ids of their own, so that each is
  // refused for its own fault.
  EXPECT_EQ(status({ticket, key, 1}, Echo()), ECONNRESET) << "connection id taken";
  EXPECT_EQ(status({ticket, RandomKey(), 2}, Echo()), ECONNRESET) << "unknown session key";
  EXPECT_EQ(status({ticket, key, 3}, EchoWith([](auto& h) { h.set_peerid(5); })), ECONNRESET);
  EXPECT_EQ(status({ticket}, EchoWith([](auto& h) { h.set_seqno(1); })), ECONNRESET);
  EXPECT_EQ(status({ticket}, EchoWith([](auto& h) { h.set_connid(9); })), ECONNRESET);
  // Flips one bit in the last byte of the finished frame, so the body no longer matches what was
  // sealed.
  EXPECT_EQ(status({ticket}, {kProgram, kEcho, "x", {}, {}, [](Frame& f) { f.body.back() ^= 1; }}),
            ECONNRESET);
  // Just the first exchange was served; the refused ones never got as far as the handler.
  EXPECT_EQ(echoes, 1);

  node.Stop();
  node.Start();
  EXPECT_EQ(status({ticket, key, 4}, Echo()), ECONNRESET) << "a restart forgets sessions";
}

TEST_F(AuthenticationTest, ChecksTickets) {
  test::TestClock clock;
  const uint64_t now = fs::Clock::WallSeconds();
  // Blacklist times are in milliseconds, ticket times in seconds.
  authority->Blacklist(7, now * 1000);
  const Credentials revoked{.uid = 7};
  // Issued before the key is overwritten, so the ticket itself is sound and the node's missing key
  // is what fails.
  const auto without_key = authority->Issue({.key_type = fs::ClusterKey});
  authority->SetKey(fs::ClusterKey, "");

  // A lifetime of 0 still holds in the current second. Revocation needs a blacklistable ticket
  // created no later than the listed time, so creation one second later escapes it. A separate
  // Authority has keys of its own, which this node cannot use.
  const std::pair<fs::TicketAndKey, int> cases[] = {
      {authority->Issue({.lifetime = 0s}), 0},
      {authority->Issue({.lifetime = -1s}), EKEYREJECTED},
      {authority->Issue({.user = revoked, .blacklistable = true}), EKEYREJECTED},
      {authority->Issue({.user = revoked, .creation_time = now + 1, .blacklistable = true}), 0},
      {authority->Issue({.user = revoked}), 0},
      {authority->Issue({.addresses = {"::1", "127.0.0.1"}}), 0},
      {authority->Issue({.addresses = {"127.0.0.9"}}), EKEYREJECTED},
      {Authority().Issue(), EKEYREJECTED},
      {without_key, ENOKEY},
  };
  for (const auto& each : cases) {
    // The pointer difference prints the index of the failing case.
    EXPECT_EQ(Caller(node.endpoint(), {each.first}).Connect().code(), each.second) << &each - cases;
  }
  EXPECT_THAT(ticket.encryptedticket(), ::testing::StartsWith("\x02\x08\x01"));
}

TEST_F(AuthenticationTest, OnlyAnImpersonatingTicketActsForOthers) {
  EXPECT_EQ(WhoAmI(caller, 0).uid(), 1000);
  EXPECT_EQ(Refresh("no ticket"), EINVAL);
  // Refreshing swaps the rights of the live session: the same caller can then act as user 55
  // without connecting again.
  EXPECT_EQ(Refresh(authority->Issue({.can_impersonate = true}).encryptedticket()), 0);
  EXPECT_EQ(WhoAmI(caller, 55).uid(), 55);
}

TEST_F(AuthenticationTest, EitherSideChangesTheKeyWithoutLosingAPayload) {
  // The payload is sealed with the given key, but the answer is opened with the key current after
  // the exchange, so the two may differ during a change.
  const auto reverse = [&](const std::string& key) {
    const auto reply = caller.Exchange({kProgram, kReverse, "", {Slice(Seal(key, "abc"))}});
    return reply.ok() ? Unseal(caller.session_key(), reply->payload) : std::nullopt;
  };
  ASSERT_TRUE(caller.Connect().ok());
  const std::string first = caller.session_key();
  node.faults().Add(Echoes(), Fault().ProposeKeyChange());
  ASSERT_TRUE(caller.Exchange(Echo()).ok());
  const std::string second = caller.session_key();
  EXPECT_NE(second, first);
  // The key just replaced is still accepted, so a payload sealed before the change is not lost.
  EXPECT_EQ(reverse(first), "cba");

  const std::string third = RandomKey();
  // A proposal with generation 0 is passed over and the key remains second; generation 1 is taken
  // up.
  for (const uint32_t generation : {0, 1}) {
    ASSERT_TRUE(caller
                    .Exchange(EchoWith([&](fs::RpcHeader& header) {
                      header.mutable_nextsessionkey()->set_key(third);
                      header.set_keygeneration(generation);
                    }))
                    .ok());
    EXPECT_EQ(caller.session_key(), generation == 0 ? second : third);
  }
  EXPECT_EQ(reverse(third), "cba");
  // Only one older key is kept: after two changes the first no longer opens a payload.
  EXPECT_EQ(reverse(first), "");
}

TEST_F(AuthenticationTest, TheChallengeCanBeAnsweredWrongly) {
  node.faults().Add(AuthCall(), Fault().Edit<fs::AuthenticationResp>([](auto& reply) {
    EXPECT_TRUE(reply.has_keyrenewal() && !reply.keyrenewal());
    // Being off by one is enough for the caller to reject the node, so the proof works in both
    // directions.
    reply.set_response(reply.response() + 1);
  }));
  EXPECT_EQ(caller.Connect().code(), EACCES);

  // A challenge that cannot be read is refused as a bad ticket is.
  for (const std::string body : {"\xff", ""}) {
    // With a session key supplied, the caller skips its own handshake and sends this body as the
    // challenge.
    Caller challenger(node.endpoint(), {ticket, RandomKey(), 1});
    EXPECT_EQ(
        challenger.Exchange({fs::SecureServerProgramId, fs::ChallengeResponseProc, body}).code(),
        EKEYREJECTED);
  }
}

TEST_F(AuthenticationTest, ServesManyCallersWhileItRestarts) {
  std::atomic<int> answered = 0;
  // Declared after the counter so that it is destroyed first: each jthread is asked to stop and
  // joined while answered still exists.
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, body = std::to_string(i)](std::stop_token stop) {
      while (!stop.stop_requested()) {
        Caller own(node.endpoint(), {ticket});
        for (int n = 0; n < 20; ++n) {
          const auto reply = own.Exchange(Echo(body));
          // A restart breaks the session, so the thread drops this caller and starts over with a
          // new handshake.
          if (!reply.ok()) break;
          EXPECT_EQ(reply->body, body);
          ++answered;
        }
      }
    });
  }
  for (int round = 0; round < 10; ++round) {
    // The goal is fixed when the lambda is made, so each round needs 30 more answers before the
    // next restart.
    EXPECT_TRUE(test::Eventually([&, goal = answered + 30] { return answered >= goal; }));
    node.Stop();
    node.Start();
  }
}

}  // namespace
}  // namespace vorn::standin
