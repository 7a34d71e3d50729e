/*
 * Checks that blacklisting a user cuts exactly the connections made with that user's older,
 * revocable tickets on every instance, and that lifting the entry admits the ticket again. Each
 * Peer connects with its ticket and leaves a call of ours unanswered, so that call shows whether
 * the connection has survived.
 */
#include "rpc/blacklisting.h"

#include <list>

#include "rpc/rpc_fixture.h"
#include "rpc/rpc_server.h"
#include "security/ticket.h"
#include "standin/net/caller.h"

namespace vorn::test {
namespace {

using namespace fs;

constexpr uint32_t kUid = 4711;

// A peer of one instance, to which we have made a call that it does not answer.
struct Peer {
  Peer(int instance, const TicketAndKey& ticket)
      : caller({"127.0.0.1", RpcServer::Of(instance)->port()}, {.ticket = ticket}) {
    EXPECT_OK(caller.Send({kTestProgram, kEcho}));
    // The peer's own request is fetched just to learn its binding, over which our call then goes
    // back.
    binding = RpcThr::FetchNewCall(instance)->binding;
    call.emplace(binding, kEcho);
    EXPECT_FALSE(call->finished());
  }

  // The members are still alive here, so the unanswered call ends before it is destroyed.
  ~Peer() { EXPECT_OK(RpcThr::CloseBinding(binding)); }

  standin::Caller caller;
  RpcBinding* binding;
  std::optional<PendingCall> call;
};

void BlacklistAt(uint64_t time_ms) {
  Event done;
  BlacklistUsersAndCloseConnections(std::array{BlacklistEntry{kUid, time_ms}}, false,
                                    [&](Status) { done.Set(); });
  // The connections are closed by the time this returns, so the test can check them without
  // polling.
  done.Wait();
}

TEST_F(RpcTest, BlacklistingClosesTheRevokedTicketsConnectionsOnEveryInstance) {
  MakeSecure();
  StartRpc({.programs = {kTestProgram}}, kMaxRpcInstances);
  const uint64_t second = Clock::WallSeconds() - 10;
  const auto issue = [&](uint32_t uid, uint64_t created, bool revocable) {
    return authority_->Issue(
        {.user = {uid, {5}, "ann"}, .creation_time = created, .blacklistable = revocable});
  };
  const TicketAndKey revoked = issue(kUid, second, true);
  std::list<Peer> doomed;
  for (int instance = 0; instance < kMaxRpcInstances; ++instance) {
    doomed.emplace_back(instance, revoked);
  }
  // These differ from the revoked ticket in one respect each: created a second later, not
  // revocable, or another user's.
  const Peer spared[] = {{0, issue(kUid, second + 1, true)},
                         {1, issue(kUid, second, false)},
                         {2, issue(kUid + 1, second, true)}};

  // An entry covers tickets created up to and including its time. For a ticket of second 1000,
  // 999'999 ms spares it and 1'000'000 ms doesn't.
  BlacklistAt(second * 1000 - 1);
  for (const Peer& peer : doomed) {
    EXPECT_FALSE(peer.call->finished());
  }

  BlacklistAt(second * 1000);
  for (const Peer& peer : doomed) {
    ASSERT_TRUE(peer.call->finished());
    EXPECT_THAT(peer.call->Wait(), StatusIs(ECONNABORTED));
  }
  for (const Peer& peer : spared) {
    EXPECT_FALSE(peer.call->finished());
  }
  Ticket opened;
  EXPECT_THAT(DecryptTicket(revoked.encryptedticket(), &opened, nullptr), StatusIs(128));
  const standin::Endpoint last = {"127.0.0.1", RpcServer::Of(3)->port()};
  EXPECT_THAT(standin::Caller(last, {revoked}).Connect(), StatusIs(EKEYREJECTED));

  RemoveFromBlacklist(std::array{kUid});
  EXPECT_OK(standin::Caller(last, {revoked}).Connect());
}

}  // namespace
}  // namespace vorn::test
