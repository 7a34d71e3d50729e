/*
 * Follows the identity that a thread or an operation acts under: how scopes install and restore
 * it, how an operation inherits it, and how it is built from credentials. ScopedIdentity swaps the
 * current identity and restores the earlier one when it ends, even if SetCurrent changed it
 * meanwhile. The last test covers the credentials that ProcessUser makes for the process itself.
 */
#include "security/identity.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "dispatch/engine.h"
#include "proto/security.pb.h"
#include "security/process_user.h"
#include "security/user_database.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

TEST(Identity, ScopePutsBackExactlyWhatWasThere) {
  const Identity ann({.uid = 7, .egid = 20, .gids = {20}, .carried_id = 3, .user_name = "ann"});
  {
    ScopedIdentity outer(ann);
    {
      ScopedIdentity inner(Identity({.uid = 7}));
      EXPECT_NE(Identity::Current(), ann);
      // Clearing the identity inside the scope must not disturb what the scope puts back, namely
      // ann.
      Identity::SetCurrent(Identity());
    }
    EXPECT_EQ(Identity::Current(), ann);
    // A new thread starts without an identity, although its creator has one.
    std::thread([] { EXPECT_FALSE(Identity::Current()); }).join();
  }
  EXPECT_EQ(Identity::CurrentUser(), nullptr);
}

TEST(Identity, ScopesOfOneIdentityInTurnEachInstallItAndPutBackWhatWasThere) {
  Identity::SetCurrent(Identity({.uid = 5}));
  Identity kept;
  {
    const Identity ann({.uid = 7, .user_name = "ann"});
    const Identity bob({.uid = 8});
    // Again and again the same, in between another, nested, and replaced inside the scope.
    for (const Identity* each : {&ann, &ann, &bob, &ann, &ann}) {
      const ScopedIdentity outer(*each);
      // Addresses are compared, so the scope must expose the very user it was given and not an
      // equal copy.
      EXPECT_EQ(Identity::CurrentUser(), &**each);
      {
        const ScopedIdentity inner(*each);
        EXPECT_EQ(Identity::CurrentUser(), &**each);
        // The inner scope ends with bob current and must still bring back the outer identity.
        Identity::SetCurrent(bob);
      }
      EXPECT_EQ(Identity::CurrentUser(), &**each);
      kept = Identity::Current();
    }
    // After five rounds the identity from before the first scope is in place again.
    EXPECT_EQ(Identity::Current()->uid, 5u);
  }
  // What a scope handed out outlives the identity it was made of.
  EXPECT_EQ(kept->user_name, "ann");
  // Installing an empty identity hides the one with uid 5, rather than leaving it visible.
  const ScopedIdentity nobody{Identity()};
  EXPECT_EQ(Identity::CurrentUser(), nullptr);
}

TEST(Identity, OperationInheritsItAndKeepsItsOwnAcrossAWait) {
  Identity::SetCurrent(Identity({.uid = 7}));
  const Status status = RunOperation({.pool = "test"}, [] {
    EXPECT_EQ(Identity::Current()->uid, 7u);
    Identity::SetCurrent(Identity({.uid = 8}));
    // The lookup stands between setting and reading the identity, so one lost or exchanged while
    // the operation waits would show in the next line.
    EXPECT_EQ(FindUserById(0).value_or({}).name, "root");
    EXPECT_EQ(Identity::Current()->uid, 8u);
    return Status::Ok();
  });
  EXPECT_OK(status);
  // The operation's change to uid 8 stays with the operation and does not reach its caller.
  EXPECT_EQ(Identity::Current()->uid, 7u);
}

TEST(Identity, FromCredentialsMakesTheFirstGroupTheEffectiveOne) {
  CredentialsMsg creds;
  creds.set_uid(7);
  creds.set_username("not taken");
  // The user name in the credentials is ignored, and without groups the other fields keep their
  // defaults.
  EXPECT_EQ(Identity::FromCredentials(creds), Identity({.uid = 7}));

  // The larger id is added first, which shows that position and not value decides the effective
  // group. It also stays in the list.
  creds.add_gids(20);
  creds.add_gids(10);
  creds.set_carriedid(3);
  creds.set_encryptedimpersonationmsg("sealed");
  EXPECT_EQ(Identity::FromCredentials(creds), Identity({.uid = 7,
                                                        .egid = 20,
                                                        .gids = {20, 10},
                                                        .carried_id = 3,
                                                        .impersonation_msg = "sealed"}));
}

TEST(ProcessUser, DefaultCredentialsListTheAdminGroupFirst) {
  ProcessUser user;
  CredentialsMsg creds;
  user.InitCredentials(&creds);
  EXPECT_EQ(creds.uid(), getuid());
  EXPECT_EQ(creds.gids(0), 0u);

  user.SetAdminGid(4242);
  // The message is used a second time, so InitCredentials must replace the old groups; appending
  // would leave 0 in front and repeat the effective group.
  user.InitCredentials(&creds);
  EXPECT_EQ(creds.gids(0), 4242u);
  EXPECT_EQ(creds.gids(1), getegid());
  EXPECT_THAT(creds.gids(), testing::Contains(getegid()).Times(1));
}

}  // namespace
}  // namespace vorn::fs
