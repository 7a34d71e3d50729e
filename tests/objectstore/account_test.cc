#include <gmock/gmock.h>

#include "objectstore_fixture.h"
#include "proto/cldbs3server.pb.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "standin/table/table_service.h"

namespace vorn::test {
namespace {

using standin::CommandFault;
using testing::ElementsAre;

// The account id 7 is part of all three constants and must match the id that the tests give to
// SetNextAccountId.
constexpr char kRoot7[] = "/var/objstore/domains/d/accounts/7";
constexpr char kRootVolume7[] = "vorn.s3.internal.objectstore.account.7";
// Commands are compared as whole strings, so the order of the options counts, and so do the two
// blanks after the account id.
constexpr char kCreate7[] =
    "-name vorn.s3.internal.objectstore.account.7 -path /var/objstore/domains/d/accounts/7 "
    "-replication 3 -objectstoreaccountid 7  -tieringenable true -allows3buckets true "
    "-s3accountsroot true -allows3wormbuckets false -inlineec false -createparent true -json";

// Selects one procedure of the object store service, both for counting its requests in the log and
// for making it fail.
standin::Match ObjectStoreCall(uint16_t procedure) {
  return {fs::CldbS3ServerProgramId, procedure};
}

class AccountTest : public ObjectStoreTest {
 protected:
  AccountTest() { objectstore().SetNextAccountId(7); }

  fs::Status Create(const std::string& account, const std::string& domain = "d") {
    return accounts().createS3Account(domain, account, {}, texts());
  }

  // A volume of the account that is not its root.
  void AddBucketVolume(const std::string& name, int32_t account) {
    // The volume is entered twice: mounted among the files, and listed with the service as
    // belonging to the account. The false says that it is not the account's root.
    files().MountVolume("/var/objstore/domains/d/bucketVols/" + name, name);
    objectstore().volumes().Put({name, account, false});
  }
};

TEST_F(AccountTest, CreatesTheRootVolumeTheMetaDirectoryAndItsTables) {
  ASSERT_OK(Create("acc"));
  EXPECT_THAT(commands_.commands(), ElementsAre(kCreate7));
  EXPECT_EQ(log().Count(ObjectStoreCall(fs::S3AccountCreateInitProc)), 1u);
  EXPECT_EQ(log().Count(ObjectStoreCall(fs::S3AccountCreateConfirmProc)), 1u);
  EXPECT_EQ(cluster_.catalog().FindVolume(kRootVolume7)->mount_path, kRoot7);

  const std::string meta = std::string(kRoot7) + "/meta";
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(files().Attributes(meta).mode() & 07777, 0644u);
  EXPECT_THAT(files().List(meta),
              ElementsAre("BucketListTable", "groupname_id", "groups", "policies", "policyname_id",
                          "role", "user", "username_id"));
  for (const std::string& name : files().List(meta)) {
    const auto table = cluster_.tables().Find(*files().Find(meta + "/" + name));
    ASSERT_TRUE(table) << name;
    ASSERT_EQ(table->families.size(), 1u) << name;
    EXPECT_EQ(table->families[0].schfamily().name(), "DefaultCf");
    EXPECT_TRUE(table->attr.flag28());
    // An unset flag32 would also read as false, so its presence is checked apart from its value.
    // BucketListTable must carry it explicitly as false, the other seven tables as true.
    EXPECT_TRUE(table->attr.has_flag32());
    EXPECT_EQ(table->attr.flag32(), name != "BucketListTable") << name;
  }
  EXPECT_TRUE(objectstore().accounts().Find(7)->confirmed);
}

TEST_F(AccountTest, AFailureAtAnyStepIsCompletedByASecondRun) {
  struct Case {
    // Each case uses a new account name, so that nothing left by an earlier case can hide a step
    // that was skipped.
    const char* account;
    std::function<void()> fail;
  };
  const Case cases[] = {
      {"volume", [&] { commands_.AddFault(CommandFault::kError); }},
      {"init",
       [&] {
         faults().Add(ObjectStoreCall(fs::S3AccountCreateInitProc), standin::Fault().Answer(EIO));
       }},
      {"table",
       [&] {
         faults().Add(standin::TableCall(fs::TableCreateProc), standin::Fault().Answer(EIO));
       }},
      {"family",
       [&] {
         faults().Add(standin::TableCall(fs::ColumnFamilyCreateProc), standin::Fault().Answer(EIO));
       }},
      {"confirm",
       [&] {
         faults().Add(ObjectStoreCall(fs::S3AccountCreateConfirmProc),
                      standin::Fault().Answer(EIO));
       }},
  };
  client();
  for (const Case& c : cases) {
    // The fault is used up by the first run, so the second one meets no failure.
    c.fail();
    EXPECT_FALSE(Create(c.account).ok()) << c.account;
    EXPECT_THAT(error_, testing::Not(testing::IsEmpty())) << c.account;
    // The volume may stand already; a second run goes on from there.
    ASSERT_OK(Create(c.account)) << c.account << ": " << error_;
  }
  for (const auto& account : objectstore().accounts().List()) {
    EXPECT_TRUE(account.confirmed) << account.name;
    const std::string meta =
        "/var/objstore/domains/d/accounts/" + std::to_string(account.id) + "/meta";
    // Eight entries, the same number as in an undisturbed creation, show that the second run added
    // what was lacking, even where the first stopped among the tables.
    EXPECT_EQ(files().List(meta).size(), 8u) << account.name;
  }
}

TEST_F(AccountTest, AVolumeLeftUnmountedIsMounted) {
  commands_.AddFault(CommandFault::kCreateUnmounted);
  ASSERT_OK(Create("acc"));
  // The volume exists after the first command, so the second gives only its name and path and does
  // not create it again.
  EXPECT_THAT(commands_.commands(), ElementsAre(kCreate7, std::string("-name ") + kRootVolume7 +
                                                              " -path " + kRoot7 + " -json"));
  EXPECT_TRUE(files().Exists(std::string(kRoot7) + "/meta/user"));
}

TEST_F(AccountTest, DomainsThatWouldChangeTheCommandAreRefusedBeforeAnyRequest) {
  client();
  const size_t before = requests();
  // The domain becomes part of the volume's path in the command. A blank would start a new option,
  // while a slash, two dots or an empty name would change the path.
  for (const char* domain : {" -force true", "../x", "a/b", "..", ""}) {
    EXPECT_THAT(Create("acc", domain), StatusIs(EINVAL)) << domain;
    EXPECT_EQ(error_, "Invalid value for volume command");
  }
  // An equal count means that the check comes before the service hears of the account, so a
  // refused domain leaves nothing to undo.
  EXPECT_EQ(requests(), before);
}

TEST_F(AccountTest, AVolumePathFromTheServiceWithABlankIsRefused) {
  fs::cldb::AeObjectStoreProperties props;
  props.set_replication(3);
  // The topology comes from the service and can be checked only after it has answered. What must
  // hold here is that no volume command is run, so the test looks at the commands and not at the
  // number of requests.
  props.set_topology("/rack -force true");
  objectstore().SetVolumeProperties(props);
  EXPECT_THAT(Create("acc"), StatusIs(EINVAL));
  EXPECT_TRUE(commands_.commands().empty());
}

TEST_F(AccountTest, DeletionRemovesTheBucketVolumesFirstAndTheRootLast) {
  ASSERT_OK(Create("acc"));
  AddBucketVolume("vol.a", 7);
  AddBucketVolume("vol.b", 7);
  ASSERT_OK(accounts().deleteS3Account("d", "acc", texts()));
  const auto commands = commands_.commands();
  // The first command is the creation of the account, so the comparison starts at the second.
  EXPECT_THAT(std::vector(commands.begin() + 1, commands.end()),
              ElementsAre("-name vol.a -force true -json", "-name vol.b -force true -json",
                          std::string("-name ") + kRootVolume7 + " -force true -json"));
  EXPECT_FALSE(cluster_.catalog().FindVolume(kRootVolume7));
  EXPECT_EQ(log().Count(ObjectStoreCall(fs::S3AccountRemoveConfirmProc)), 1u);
  // The account's entry is gone once the removal has been confirmed.
  EXPECT_FALSE(objectstore().accounts().Find(7));
}

TEST_F(AccountTest, AFailedRemovalSendsNoConfirmation) {
  ASSERT_OK(Create("acc"));
  AddBucketVolume("vol.a", 7);
  commands_.AddFault(CommandFault::kPartial);
  EXPECT_FALSE(accounts().deleteS3Account("d", "acc", texts()).ok());
  EXPECT_EQ(error_, "Volume remove failed in hoststats");
  // The two commands are the creation and the failed removal of vol.a.
  EXPECT_EQ(commands_.commands().size(), 2u);  // The root volume was not tried.
  EXPECT_EQ(log().Count(ObjectStoreCall(fs::S3AccountRemoveConfirmProc)), 0u);
}

TEST_F(AccountTest, AnAccountWithoutAFlaggedRootVolumeRemovesTheOthers) {
  // The account is put straight into the service, without Create, so it has no root volume.
  // Deletion then works from the listed volumes alone and still has to confirm.
  objectstore().accounts().Put({.id = 9, .domain = "d", .name = "old", .confirmed = true});
  AddBucketVolume("vol.a", 9);
  client();
  ASSERT_OK(accounts().deleteS3Account("d", "old", texts()));
  EXPECT_THAT(commands_.commands(), ElementsAre("-name vol.a -force true -json"));
  EXPECT_EQ(log().Count(ObjectStoreCall(fs::S3AccountRemoveConfirmProc)), 1u);
}

TEST_F(AccountTest, AnUnknownAccountIsNotDeleted) {
  client();
  EXPECT_THAT(accounts().deleteS3Account("d", "none", texts()), StatusIs(ENOENT));
  EXPECT_THAT(error_, testing::StartsWith("Account remove init failed in client"));
  // The refused init ends the deletion before the account's volumes are even looked up.
  EXPECT_EQ(log().Count(standin::CldbCall(fs::cldb::AeLookupVolumeListProc)), 0u);
}

class SecureAccountTest : public ObjectStoreTest {
 protected:
  SecureAccountTest() : ObjectStoreTest(/*cldbs=*/1, /*secure=*/true) {}
};

TEST_F(SecureAccountTest, CommandsGoOverAuthenticatedConnections) {
  // This fixture does not derive from AccountTest, so the id that kCreate7 expects has to be set
  // here.
  objectstore().SetNextAccountId(7);
  ASSERT_OK(accounts().createS3Account("d", "acc", {}, texts()));
  EXPECT_THAT(commands_.commands(), ElementsAre(kCreate7));
  const auto sent = log().Requests({fs::HoststatsProgramId});
  ASSERT_EQ(sent.size(), 1u);
  // The command text is the same as without security. What differs is that the request to the
  // hoststats program carries the user of a ticket.
  EXPECT_TRUE(sent[0].ticket_user);
}

}  // namespace
}  // namespace vorn::test
