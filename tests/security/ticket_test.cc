/*
 * Checks how tickets are issued, opened, renewed, cloned, revoked and refused, at times that the
 * tests set by hand. The fixture installs kKey as the server key and keeps default terms. A test
 * edits terms_, has Issue() seal a ticket from them, then moves the clock and opens the ticket
 * into opened_ or passes it to the call under test. Ticket times are in seconds and start at 1000,
 * so the expected expiries are small sums on that number.
 */
#include "security/ticket.h"

#include <unistd.h>

#include "base/status_codes.h"
#include "proto/security.pb.h"
#include "security/encryption.h"
#include "security/sample_data.h"
#include "security/security.h"
#include "security/ticket_issuer.h"
#include "support/status_matchers.h"
#include "support/stream_capture.h"
#include "support/test_clock.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;
using testing::EndsWith;

IpAddr Ip(std::string_view text) { return IpAddr::FromNumeric(text); }

class TicketTest : public testing::Test {
 protected:
  // The key is set for each test and not once, because one test replaces it with kOtherKey in the
  // Security object, which the fixture does not own.
  TicketTest() {
    SetTime(1000);
    EXPECT_OK(security_.keys().SetKey(ServerKey, kKey));
  }

  void SetTime(int seconds) { clock_.SetWall(WallTime(Seconds(seconds))); }

  // Reads terms_ as they stand at the call, so a later edit changes only the tickets issued after
  // it.
  TicketAndKey Issue() {
    TicketAndKey issued;
    EXPECT_OK(GenerateTicketAndKey(ServerKey, terms_, &issued));
    return issued;
  }

  // The null address leaves out the check of where the ticket is used, so tickets bound to
  // addresses by AskForEverything() open here too.
  Status Open(const TicketAndKey& issued) {
    return DecryptTicket(issued.encryptedticket(), &opened_, nullptr);
  }

  void AskForEverything() {
    // The empty IpAddr() has to be dropped on issue: ExpectLastingRights() finds exactly one IPv4
    // and one IPv6 address in the ticket.
    terms_.options = {.can_impersonate = true,
                      .aux_flag2 = true,
                      .revocable = true,
                      .local_user_resolution = true,
                      .ips = {Ip("fd00::1"), IpAddr(), Ip("192.168.0.1")},
                      .id_list_a = {1, 0xfffffffe},
                      .id_list_b = {3},
                      .extra_ids = {4},
                      .aux_flag3 = true,
                      .capabilities = 77};
  }

  // For the ticket and for the holder's copy alike.
  static void ExpectLastingRights(const auto& ticket) {
    // Holds only what both renewal and cloning keep. Groups, extra ids, the blacklistable flag and
    // auxflag3 are left to each test, because the two operations treat them differently.
    EXPECT_EQ(ticket.usercreds().username(), "ann");
    EXPECT_EQ(ticket.usercreds().uid(), getuid() + 1);
    EXPECT_EQ(ticket.usercreds().capabilities().value(), 77);
    EXPECT_TRUE(ticket.canimpersonate() && ticket.auxflag2() && ticket.localuserresolution());
    EXPECT_THAT(ticket.ipv4addrs(), ElementsAre(static_cast<int32_t>(0xc0a80001)));
    ASSERT_EQ(ticket.ipv6addrs_size(), 1);
    EXPECT_EQ(IpAddr::From(ticket.ipv6addrs(0)), Ip("fd00::1"));
    // 0xfffffffe went in, and read as a signed 32-bit number it is -2.
    EXPECT_THAT(ticket.idlista(), ElementsAre(1, -2));
    EXPECT_THAT(ticket.idlistb(), ElementsAre(3));
  }

  TestClock clock_;
  Security& security_ = Security::GetSecurityInstance();
  // The uid is deliberately not that of the process, which would be granted impersonation unasked.
  // A ticket issued at 1000 expires at 1100, since 1000 + 100 comes before 2000.
  TicketTerms terms_{.user_name = "ann",
                     .uid = getuid() + 1,
                     .gids = {20, 10},
                     .expiry_time = 2000,
                     .max_renewal_duration = 100};
  Ticket opened_;
};

TEST_F(TicketTest, HolderAndServerSeeTheSameTicket) {
  AskForEverything();
  const TicketAndKey issued = Issue();
  // One byte gives the length of the descriptor, here 2, and the descriptor's last byte is the key
  // type.
  EXPECT_THAT(issued.encryptedticket(), testing::StartsWith("\x02\x08\x01"));
  // Decrypts by hand, past the three leading bytes, to show that the rest is a Ticket sealed with
  // kKey itself.
  ASSERT_TRUE(opened_.ParseFromString(*DecryptToString(kKey, issued.encryptedticket().substr(3))));

  // Generic because TicketAndKey and Ticket are different messages that share these field names.
  const auto expect_new = [&](const auto& ticket) {
    ExpectLastingRights(ticket);
    EXPECT_THAT(ticket.usercreds().gids(), ElementsAre(20, 10));
    EXPECT_THAT(ticket.usercreds().extraids(), ElementsAre(4));
    EXPECT_TRUE(ticket.blacklistable() && ticket.auxflag3());
    EXPECT_EQ(ticket.creationtime(), 1000u);
    EXPECT_EQ(ticket.expirytime(), 1100u);
    EXPECT_EQ(ticket.maxrenewalduration(), 100u);
  };
  expect_new(issued);
  expect_new(opened_);
  EXPECT_EQ(issued.userkey().key().size(), 32u);
  EXPECT_EQ(issued.userkey().key(), opened_.userkey().key());
}

TEST_F(TicketTest, NoRenewalLimitOrAnEndlessOneLeavesTheExpiryAlone) {
  // Added to the creation time, UINT64_MAX would wrap round to 999 and the ticket would be born
  // expired, so it has to count as no limit, as 0 does.
  for (const uint64_t limit : {uint64_t{0}, UINT64_MAX}) {
    terms_.max_renewal_duration = limit;
    EXPECT_EQ(Issue().expirytime(), 2000u);
  }
}

TEST_F(TicketTest, OnlyTheProcesssOwnUserImpersonatesUnasked) {
  terms_.options.aux_flag2 = true;
  // The fields must be absent, not merely false. Asking for aux_flag2 without the right to
  // impersonate gives neither.
  EXPECT_FALSE(Issue().has_canimpersonate() || Issue().has_auxflag2());
  terms_.uid = getuid();
  EXPECT_TRUE(Issue().canimpersonate() && Issue().auxflag2());
}

TEST_F(TicketTest, IssuingRefusesWhatCannotMakeATicket) {
  TicketAndKey out;
  EXPECT_EQ(GenerateTicketAndKey(CldbKey, terms_, &out), ENOENT);
  EXPECT_EQ(GenerateTicketAndKey(ServerKeyTypeMax, terms_, &out), EINVAL);
  // This variant is handed the key directly, so the missing CldbKey does not matter and the short
  // key is what gets refused.
  EXPECT_EQ(GenerateTicketAndKeyUsingServerKey(CldbKey, kKey.substr(1), terms_, &out), EINVAL);
  EXPECT_EQ(GenerateTicketAndKey(ServerKey, {.expiry_time = 0}, &out), EINVAL);
  // A refused call leaves the output without a single field set.
  EXPECT_EQ(out.ByteSizeLong(), 0u);
}

TEST_F(TicketTest, RenewalKeepsRightsAndCreationTimeAndDrawsANewKey) {
  AskForEverything();
  // Below the limit of 1100, so that renewal has room to extend the ticket.
  terms_.expiry_time = 1050;
  const TicketAndKey old = Issue();
  SetTime(1040);
  TicketAndKey renewed;
  // Renewal takes the new group list from its caller, so {30} replaces {20, 10}. The 5000 asked
  // for is cut to 1100, because the limit counts from the first creation at 1000 and not from the
  // renewal at 1040.
  ASSERT_OK(RenewTicketAndKey(ServerKey, old, std::vector{30u}, 5000, &renewed));

  ASSERT_OK(Open(renewed));
  ExpectLastingRights(opened_);
  EXPECT_THAT(opened_.usercreds().gids(), ElementsAre(30));
  EXPECT_THAT(opened_.usercreds().extraids(), ElementsAre());
  EXPECT_TRUE(opened_.blacklistable() && !opened_.auxflag3());
  EXPECT_EQ(opened_.creationtime(), 1000u);
  EXPECT_EQ(opened_.lastrenewaltime(), 1040u);
  EXPECT_EQ(opened_.expirytime(), 1100u);
  EXPECT_NE(renewed.userkey().key(), old.userkey().key());
}

TEST_F(TicketTest, RenewalEndsAtItsLimit) {
  const TicketAndKey limited = Issue();
  terms_.max_renewal_duration = 0;
  // It expires only at 2000, so ESTALE below comes from the lack of a renewal period and not from
  // age.
  const TicketAndKey never_renewable = Issue();
  TicketAndKey out;
  SetTime(1100);
  // The last second of the limit, 1000 + 100, still counts; 1101 is too late.
  EXPECT_OK(RenewTicketAndKey(ServerKey, limited, {}, 5000, &out));
  EXPECT_EQ(RenewTicketAndKey(ServerKey, never_renewable, {}, 5000, &out), ESTALE);
  SetTime(1101);
  EXPECT_EQ(RenewTicketAndKey(ServerKey, limited, {}, 5000, &out), ETIME);
}

TEST_F(TicketTest, CloneKeepsRightsAndIsCreatedNow) {
  AskForEverything();
  const TicketAndKey old = Issue();
  SetTime(1040);
  TicketAndKey clone;
  // The new terms supply the times while the rights come from the old ticket. The renewal period
  // now counts from the clone's own creation: 1040 + 500 = 1540, which is earlier than 9000.
  ASSERT_OK(CloneTicketAndKey(ServerKey, old, {.expiry_time = 9000, .max_renewal_duration = 500},
                              &clone));

  ASSERT_OK(Open(clone));
  ExpectLastingRights(opened_);
  EXPECT_THAT(opened_.usercreds().gids(), ElementsAre(20, 10));
  EXPECT_FALSE(opened_.blacklistable() || opened_.auxflag3());
  EXPECT_EQ(opened_.creationtime(), 1040u);
  EXPECT_EQ(opened_.expirytime(), 1540u);
}

TEST_F(TicketTest, HolderStopsUsingATicketASecondBeforeServersRefuseIt) {
  const TicketAndKey issued = Issue();
  SetTime(1099);
  EXPECT_TRUE(IsTicketAndKeyUsable(issued));
  // At the expiry second itself the holder already gives up while decryption still succeeds, so a
  // ticket sent at the last moment is not refused on arrival.
  SetTime(1100);
  EXPECT_FALSE(IsTicketAndKeyUsable(issued));
  EXPECT_OK(Open(issued));
  SetTime(1101);
  EXPECT_EQ(Open(issued), ETIME);
}

TEST_F(TicketTest, BoundTicketIsGoodOnlyFromItsAddresses) {
  const IpAddr stranger = Ip("10.0.0.2");
  // A ticket issued without addresses is good from anywhere.
  EXPECT_OK(DecryptTicket(Issue().encryptedticket(), &opened_, &stranger));

  terms_.options.ips = {Ip("10.0.0.1"), Ip("fd00::1")};
  const std::string sealed = Issue().encryptedticket();
  const std::pair<const char*, int> cases[] = {{"10.0.0.1", 0},     {"fd00::1", 0},
                                               {"0.0.0.0", 0},      {"10.0.0.2", EINVAL},
                                               {"a00:1::", EINVAL}, {"no address", EINVAL}};
  for (const auto& [peer, code] : cases) {
    EXPECT_EQ(DecryptTicketAwait(sealed, &opened_, Ip(peer)), code) << peer;
  }
}

TEST_F(TicketTest, BlacklistCatchesRevocableTicketsIssuedUpToItsTime) {
  const TicketAndKey irrevocable = Issue();
  terms_.options.revocable = true;
  const TicketAndKey revocable = Issue();
  Blacklist& blacklist = security_.blacklist();
  const auto list = [&](BlacklistEntry entry, bool replace = false) {
    blacklist.UpdateBlacklistedAe({&entry, 1}, replace);
  };

  // Blacklist times are in milliseconds: the tickets were created at 1000 s, which is 1,000,000,
  // so this entry is one millisecond too early to catch them.
  list({terms_.uid, 999'999});
  EXPECT_OK(Open(revocable));
  list({terms_.uid, 1'000'000});
  // An earlier time must not weaken the entry already held for the user.
  list({terms_.uid, 5});
  EXPECT_EQ(Open(revocable), kErrTicketRevoked);
  EXPECT_OK(Open(irrevocable));

  blacklist.RemoveBlacklistedAe({&terms_.uid, 1});
  EXPECT_OK(Open(revocable));
  list({terms_.uid, 1'000'000});
  // Replacing drops the entries that are not in the new list, so the first user's revocation is
  // lifted.
  list({terms_.uid + 1, 1'000'000}, /*replace=*/true);
  EXPECT_OK(Open(revocable));
}

TEST_F(TicketTest, DamagedTicketsAreRefused) {
  const std::string sealed = Issue().encryptedticket();
  // Each case damages one layer: the descriptor, the key lookup, the sealed bytes or the message
  // inside. The last one decrypts properly but yields bytes that do not parse as a ticket.
  const std::pair<std::string, int> cases[] = {
      {"", EINVAL},
      {"\x03\x08\x01", EINVAL},                     // The descriptor is longer than the ticket.
      {"\x01\x08" + sealed.substr(3), EINVAL},      // It does not parse.
      {"\x02\x08\x03" + sealed.substr(3), ENOENT},  // It names a key that we lack.
      {"\x02\x08\x04" + sealed.substr(3), EINVAL},  // It names no key.
      {sealed.substr(0, 3), ETIME},                 // An empty ticket.
      {sealed.substr(0, 30), EINVAL},
      {sealed.substr(0, sealed.size() - 1), EIO},
      {sealed.substr(0, 3) + *EncryptToString(kKey, "\xff"), EINVAL}};
  for (const auto& [bytes, code] : cases) {
    EXPECT_EQ(DecryptTicket(bytes, &opened_, nullptr), code) << testing::PrintToString(bytes);
  }
}

TEST_F(TicketTest, RepeatedFailuresAreLoggedSparingly) {
  const auto fail = [&](int times) {
    return Captured(stderr, [&] {
      while (times-- > 0) DecryptTicket("\x02\x08\x03", &opened_, nullptr).IgnoreError();
    });
  };
  EXPECT_THAT(fail(1),
              testing::MatchesRegex("[-0-9]{10} [:0-9]{8},0000 :[ 0-9]{4} Unable to decrypt "
                                    "the ticket of type 3 as key is unavailable"));
  EXPECT_EQ(fail(100), "");
  // The count covers the failures since the last line written: 100 silent ones and this one. The
  // second failure of the pair is silent again, and is reported below as one of 2 once over a
  // minute has passed.
  EXPECT_THAT(fail(2), EndsWith("unavailable hit 101 times\n"));
  clock_.Advance(Millis(60'001));
  EXPECT_THAT(fail(1), EndsWith("unavailable hit 2 times\n"));
}

TEST_F(TicketTest, ImpersonationMessageNeedsTheServerKeyAndExpires) {
  ImpersonationMsg message;
  message.set_uid(7);
  message.set_expirytime(1000);
  const std::string encrypted = *EncryptToString(kKey, message.SerializeAsString());

  ImpersonationMsg out;
  EXPECT_OK(DecryptImpersonationMsg(encrypted, &out));
  EXPECT_EQ(out.uid(), 7u);
  SetTime(1001);
  EXPECT_EQ(DecryptImpersonationMsg(encrypted, &out), ETIME);
  ASSERT_OK(security_.keys().SetKey(ServerKey, kOtherKey));
  // The message is also out of date by now, so EIO shows that decryption comes before the check of
  // the expiry.
  EXPECT_EQ(DecryptImpersonationMsg(encrypted, &out), EIO);
}

}  // namespace
}  // namespace vorn::test
