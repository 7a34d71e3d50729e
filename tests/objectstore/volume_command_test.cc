/*
 * Pins the text of volume commands, the reading of their status output and the rules for bucket
 * names, all without a cluster. VolumeCommand joins options and refuses values that could be taken
 * for more than one argument; AccountAdmin builds its create command from a request and the
 * properties in a CLDB reply. The tests compare whole strings where they can, so the order of
 * options and the blanks between them are part of what is fixed.
 */
#include "objectstore/volume_command.h"

#include <gmock/gmock.h>

#include "objectstore/account_admin.h"
#include "objectstore/bucket_admin.h"
#include "objectstore/command_status.h"
#include "proto/cldb.pb.h"
#include "proto/clustermetrics.pb.h"
#include "support/status_matchers.h"

namespace vorn::fs {
namespace {

using test::IsOkAndHolds;
using test::StatusIs;
using testing::HasSubstr;

// A line counts only if, once trimmed, it starts with the quoted status key and ends with its
// comma. Lines that do not fit are skipped: in the fourth case the OK lacks its comma, so the
// ERROR after it decides.
TEST(CommandStatusTest, FirstStatusLineDecides) {
  struct Case {
    std::vector<std::string> lines;
    int outcome;
  };
  const Case cases[] = {
      {{}, kCommandNoStatus},
      {{"{", R"(   "status":"OK",)", "}"}, kCommandOk},
      {{R"("status":"OK")"}, kCommandNoStatus},  // Only with its comma.
      {{R"("status":"OK")", R"("status":"ERROR",)"}, kCommandError},
      {{"\t\"status\":\"PARTIAL\",", R"("status":"OK",)"}, kCommandPartial},
      {{R"(x"status":"OK",)"}, kCommandNoStatus},
  };
  for (const Case& c : cases) {
    clustermetrics::ExecuteCommandResponse reply;
    for (const std::string& line : c.lines) reply.add_outputlines(line);
    EXPECT_EQ(getExecCmdStatus(reply), c.outcome) << testing::PrintToString(c.lines);
  }
  // Only the ends are trimmed; the blank between the words stays.
  EXPECT_EQ(trim(" \t a b \n"), "a b");
  EXPECT_EQ(trim("   "), "");
}

TEST(VolumeCommandTest, RefusesValuesThatWouldChangeTheCommand) {
  // Covers the empty value, a leading dash that would read as an option, white space, quotes,
  // shell characters and control characters.
  for (const char* bad : {"", "-force", "a b", "a\tb", "a\"b", "a'b", "a\\b", "a;b", "a&b", "a|b",
                          "$x", "a`b`", "a<b", "a>b", "a(b)", "a\nb", "a\x7f"}) {
    std::string error;
    // The limit of 100 is far above these lengths, so the refusal is due to the value alone.
    EXPECT_THAT(VolumeCommand().Add("-name", bad).Finish(100, &error), StatusIs(EINVAL)) << bad;
    EXPECT_EQ(error, "Invalid value for volume command");
  }
  EXPECT_TRUE(VolumeCommand::IsPlainValue("/var/objstore/domains/d"));
  // A component is one step of a path, so the slash that a plain value may hold is refused here,
  // as are the two dot names.
  for (const char* component : {"/", "a/b", "..", ".", "../x"}) {
    EXPECT_FALSE(VolumeCommand::IsPlainComponent(component)) << component;
  }
  EXPECT_TRUE(VolumeCommand::IsPlainComponent("d.e-f"));
}

TEST(VolumeCommandTest, MountAndRemoveArguments) {
  EXPECT_THAT(VolumeCommand::MountArgs("v", "/p", nullptr), IsOkAndHolds("-name v -path /p -json"));
  EXPECT_THAT(VolumeCommand::RemoveArgs("v", nullptr), IsOkAndHolds("-name v -force true -json"));
  // Without a name the next option would stand in its place.
  EXPECT_THAT(VolumeCommand::RemoveArgs("", nullptr), StatusIs(EINVAL));
}

TEST(CreateCommandTest, BuildsTheArgumentsInOrder) {
  cldb::AeObjectStoreProperties props;
  // Only the replication is set, so the first expected text shows that unset properties leave no
  // option behind.
  props.set_replication(3);
  const AccountAdmin::CreateCommand command = {
      .account_id = 7,
      .mount_path = "/var/objstore/domains/d/accounts/7",
      .volume_name = "vorn.s3.internal.objectstore.account.7",
      .accounts_root = true};
  EXPECT_THAT(
      AccountAdmin::FillCreateCommandRequest(command, props, 5120),
      IsOkAndHolds("-name vorn.s3.internal.objectstore.account.7 -path "
                   "/var/objstore/domains/d/accounts/7 -replication 3 -objectstoreaccountid 7  "
                   "-tieringenable true -allows3buckets true -s3accountsroot true "
                   "-allows3wormbuckets false -inlineec false -createparent true -json"));

  props.set_minreplication(2);
  props.set_label("l");
  props.set_nslabel("n");
  props.set_topology("/t");
  props.set_dare(false);
  // Data columns without parity columns must yield no option that starts with -ec, not even the
  // label set next.
  props.set_numdatacolumns(4);
  props.set_eclabel("e");
  // Erasure coding needs both counts.
  ASSERT_OK_AND_ASSIGN(const std::string without_parity,
                       AccountAdmin::FillCreateCommandRequest(command, props, 5120));
  EXPECT_THAT(without_parity, testing::Not(HasSubstr("-ec")));
  props.set_numparitycolumns(2);
  props.set_numlocalparitycolumns(1);
  props.set_ectopology("/e");
  ASSERT_OK_AND_ASSIGN(const std::string full,
                       AccountAdmin::FillCreateCommandRequest(command, props, 5120));
  // The scheme joins data, parity and local parity columns, here 4, 2 and 1. The options follow a
  // fixed order and not the order of the setters.
  EXPECT_THAT(full, HasSubstr("-path /var/objstore/domains/d/accounts/7 -minreplication 2 "
                              "-replication 3 -label l -nslabel n -topology /t -dare false "
                              "-ecscheme 4+2+1 -ectopology /e -eclabel e -ecenable true "
                              "-objectstoreaccountid 7  -tieringenable"));
  // The text must be shorter than the limit: a limit equal to its length fails, and one more is
  // enough.
  EXPECT_THAT(AccountAdmin::FillCreateCommandRequest(command, props, full.size()),
              StatusIs(EINVAL));
  EXPECT_OK(AccountAdmin::FillCreateCommandRequest(command, props, full.size() + 1));

  // A label from a reply that holds a blank would add an option.
  props.set_label("l -force true");
  EXPECT_THAT(AccountAdmin::FillCreateCommandRequest(command, props, 5120), StatusIs(EINVAL));
}

TEST(BucketNameTest, RulesInOrder) {
  struct Case {
    std::string name;
    const char* reason;  // Null for a good name.
  };
  // The reserved prefix includes its dot, so plain "vorn" passes. The dot names consist of allowed
  // characters and need a rule of their own, and "1.2.3" has too few parts for an address.
  const Case cases[] = {
      {"", "InvalidName, check bucketname length"},
      {std::string(1024, 'a'), "InvalidName, check bucketname length"},
      {std::string(1023, 'a'), nullptr},
      {"vorn.x", "InvalidName, pattern reserved for vorn internal volumes"},
      {"vorn", nullptr},
      {"A_b", "InvalidName, Allowed chars:[a-z0-9.-]"},
      {"a_b", "InvalidName, Allowed chars:[a-z0-9.-]"},
      {"10.1.2.3", "InvalidName, IPAddress not allowed"},
      {"1.2.3", nullptr},
      {"localhost", nullptr},
      {".", "InvalidName, . and .. not allowed"},
      {"..", "InvalidName, . and .. not allowed"},
      {"my-bucket.1", nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(BucketAdmin::isBucketNameValid(c.name, &error), c.reason == nullptr)
        << c.name.substr(0, 20);
    // A good name must leave the error text empty.
    EXPECT_EQ(error, c.reason == nullptr ? "" : c.reason);
  }
  // The address check knows IPv6 as well, although a colon is not among the characters allowed in
  // a name.
  EXPECT_TRUE(BucketAdmin::isValidIPAddress("::1"));
  EXPECT_FALSE(BucketAdmin::isValidIPAddress("localhost"));
}

}  // namespace
}  // namespace vorn::fs
