// Changing a table's attributes and bringing its tablets to the new schema version, against the
// stand-in's own table service.

#include "table/core/table_attrs.h"

#include <set>

#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
#include "proto/msicommon.pb.h"
#include "support/cluster_test.h"
#include "support/log_capture.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_opener.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::TableCall;
using testing::HasSubstr;

class TableAttrsTest : public test::ClusterTest {
 protected:
  // Three split keys give the table four tablets, the number the refresh test relies on.
  TableAttrsTest() { table_ = cluster_.tables().MakeTable("/t", {.split_keys = {"g", "n", "t"}}); }

  TableClient& tables() { return client().Attached<TableClient>(); }
  TableAttrs& attrs() { return tables().attrs(); }
  uint64_t StoredVersion() { return cluster_.tables().Find(table_)->schema_version; }
  AttrModifyRequest LastSent() {
    return log().Last(TableCall(AttrModifyProc)).As<AttrModifyRequest>();
  }

  Fid table_;
};

TEST_F(TableAttrsTest, AChangeSendsOnlyWhatItGivesAndReturnsTheNewVersion) {
  uint64_t version = 0;
  // A change with nothing in it is still sent, and its answer still brings the current schema
  // version. Optional parts that were not given must be absent from the request, not present with
  // default values.
  ASSERT_OK(attrs().ModifyTableAttr(table_, {}, &version));
  EXPECT_EQ(version, StoredVersion());
  AttrModifyRequest sent = LastSent();
  EXPECT_EQ(Fid::From(sent.table()), table_);
  EXPECT_TRUE(sent.has_creds());
  EXPECT_FALSE(sent.has_attr() || sent.has_tableaces() || sent.has_modifyflag() ||
               sent.has_securitypolicytagop() || sent.has_verifys3bucketvninfo());

  TableAttr attr;
  attr.set_bulkload(true);
  TableAces empty;
  S3BucketVnInfo unchanged;
  const uint64_t before = version;
  // Two empty messages are treated differently here. An empty access list is left out of the
  // request, while an empty bucket version record is sent as given and does not make the change
  // fail.
  ASSERT_OK(attrs().ModifyTableAttr(
      table_, {.attr = &attr, .aces = &empty, .modify_flag = true, .verify = &unchanged},
      &version));
  EXPECT_GT(version, before);
  sent = LastSent();
  EXPECT_TRUE(sent.attr().bulkload());
  EXPECT_FALSE(sent.has_tableaces());
  EXPECT_TRUE(sent.modifyflag());
  EXPECT_TRUE(sent.has_verifys3bucketvninfo());
  EXPECT_TRUE(cluster_.tables().Find(table_)->attr.bulkload());

  TableAces aces;
  aces.add_aces2()->set_expression("u:alice");
  ASSERT_OK(attrs().ModifyTableAttr(table_, {.aces = &aces, .operation = SPOP_SET}, &version));
  sent = LastSent();
  EXPECT_EQ(sent.tableaces().aces2_size(), 1);
  // With one expression in it, the access list does travel, and the tag operation goes along
  // though no attributes were given.
  EXPECT_EQ(sent.securitypolicytagop(), SPOP_SET);
  EXPECT_EQ(cluster_.tables().Find(table_)->aces.aces2(0).expression(), "u:alice");
}

TEST_F(TableAttrsTest, ARefusedChangeLeavesTheVersionAlone) {
  // Starts from a value other than zero, so that a refusal which cleared or overwrote the version
  // would show in the check after the two failed changes.
  uint64_t version = 5;
  TableAttr json;
  json.set_isjson(true);
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // Switching the table to JSON is refused with EOPNOTSUPP, and the client explains it in an error
  // trace.
  EXPECT_EQ(attrs().ModifyTableAttr(table_, {.attr = &json}, &version), Status(EOPNOTSUPP));
  EXPECT_THAT(trace.Text(), HasSubstr("cannot change table type"));

  S3BucketVnInfo other;
  // The record to verify names a version the table does not have, so the change ends in EBUSY. An
  // empty record passes, as the previous test shows.
  other.set_propsvn("7");
  EXPECT_EQ(attrs().ModifyTableAttr(table_, {.verify = &other}, &version), Status(EBUSY));
  EXPECT_EQ(version, 5u);

  log().Clear();
  // Both values are refused by the client itself: the log, cleared just before, stays empty, so no
  // call went out.
  for (const int operation : {4, -1}) {
    EXPECT_EQ(attrs().ModifyTableAttr(table_, {.operation = operation}, &version), Status(EINVAL));
  }
  EXPECT_EQ(log().Count(), 0u);
}

TEST_F(TableAttrsTest, AnExtendedCodeTakesThePlaceOfTheStatusOnlyWhenThereIsARecordForIt) {
  constexpr uint32_t kPolicy = 4;
  cluster_.tables().ForbidTagging(kPolicy);
  TableAttr tagged;
  tagged.mutable_securitypolicyidtags()->add_policyids(kPolicy);
  uint64_t version = 0;
  ExtendedError eerror;
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  // Because the caller passed a record, the extended code replaces the status and the record also
  // names the policy at fault.
  EXPECT_EQ(
      attrs().ModifyTableAttr(table_, {.attr = &tagged, .operation = SPOP_ADD}, &version, &eerror),
      Status(ErrSecurityPolicyTaggingNotAllowed));
  EXPECT_EQ(eerror.esecuritypolicyid(), kPolicy);
  EXPECT_THAT(trace.Text(), HasSubstr("ModifyTableAttr failed, extended error Tagging not allowed "
                                      "for security policy (1054)"));
  // The same refusal without a record gives the plain EACCES, since the caller would have no place
  // to read the details from.
  EXPECT_EQ(attrs().ModifyTableAttr(table_, {.attr = &tagged, .operation = SPOP_ADD}, &version),
            Status(EACCES));

  // A type change is never an extended error.
  AttrModifyResponse refused;
  // This answer carries both EOPNOTSUPP and an extended code. The plain status must win, and the
  // caller's record, cleared beforehand, must stay empty.
  refused.set_status(EOPNOTSUPP);
  refused.mutable_eerror()->set_ecode(ErrReplicaMiscError);
  faults().Add(TableCall(AttrModifyProc), Fault().AnswerWith(refused));
  eerror.Clear();
  EXPECT_EQ(attrs().ModifyTableAttr(table_, {}, &version, &eerror), Status(EOPNOTSUPP));
  EXPECT_FALSE(eerror.has_ecode());
  // None of the three refusals wrote to the version.
  EXPECT_EQ(version, 0u);
}

TEST_F(TableAttrsTest, EveryTabletHearsOfTheNewVersionOnce) {
  uint64_t version = 0;
  ASSERT_OK(attrs().ModifyTableAttr(table_, {}, &version));
  Result<InodeRef> opened = tables().opener().OpenTable("/t");
  ASSERT_OK(opened.status());
  // The version handed to the tablets is the one the change returned, so the refreshes recorded
  // below can be compared with it.
  attrs().RefreshSchemaOnAllTablets((*opened)->Attached<Table>(), version);

  std::set<Fid> told;
  for (const standin::Refresh& refresh : cluster_.tables().Refreshes()) {
    EXPECT_EQ(refresh.version, version);
    told.insert(refresh.tablet);
  }
  std::set<Fid> tablets;
  for (const auto& tablet : cluster_.tables().Tablets(table_)) tablets.insert(tablet.fid);
  // Equal sets show that no tablet was missed, but a set hides repeats. The count of four recorded
  // refreshes on the next line rules out a tablet being told twice.
  EXPECT_EQ(told, tablets);
  EXPECT_EQ(cluster_.tables().Refreshes().size(), 4u);
  for (const auto& sent : log().Messages<SchemaRefreshRequest>(TableCall(SchemaRefreshProc))) {
    EXPECT_TRUE(sent.has_creds());
  }
}

}  // namespace
}  // namespace vorn::fs
