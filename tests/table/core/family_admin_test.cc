// Column families made, changed and removed through the client, against the stand-in's own table
// service.

#include "table/core/family_admin.h"

#include <memory>
#include <string>

#include "file/inode/inode.h"
#include "proto/dbserver.pb.h"
#include "proto/error.pb.h"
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

class FamilyAdminTest : public test::ClusterTest {
 protected:
  FamilyAdminTest() { table_ = cluster_.tables().MakeTable("/t"); }

  TableClient& tables() { return client().Attached<TableClient>(); }
  FamilyAdmin& families() { return tables().families(); }

  // The name goes in only when the caller gives one, so a test can tell a name the client filled
  // in from one that was already in the attributes.
  static ColumnFamilyAttr Versions(int max_versions, const std::string& name = "") {
    ColumnFamilyAttr attr;
    attr.mutable_schfamily()->set_maxversions(max_versions);
    if (!name.empty()) attr.mutable_schfamily()->set_name(name);
    return attr;
  }

  int StoredMaxVersions(const std::string& name) {
    const auto stored = cluster_.tables().Find(table_);
    for (const ColumnFamilyAttr& family : stored->families) {
      if (family.schfamily().name() == name) return family.schfamily().maxversions();
    }
    return -1;
  }

  Fid table_;
};

TEST_F(FamilyAdminTest, EveryChangeIsSeenByTheOpenTableAtOnce) {
  Result<InodeRef> opened = tables().opener().OpenTable("/t");
  ASSERT_OK(opened.status());
  // The table is attached to the inode that `opened` holds, so `opened` has to live as long as
  // this reference is used.
  Table& table = (*opened)->Attached<Table>();
  // The client's own reading of the schema must leave a failed background put to the application.
  table.set_periodic_flush_failed(EIO);

  // The attributes carry the name "other" on purpose. Both names in the request must still be
  // "cf", because the family name argument wins over the one inside the attributes.
  ASSERT_OK(families().CreateColumnFamily(table_, "cf", Versions(3, "other")));
  const auto sent = log().Last(TableCall(ColumnFamilyCreateProc)).As<ColumnFamilyCreateRequest>();
  EXPECT_EQ(sent.schfamily().name(), "cf");
  EXPECT_EQ(sent.cfattr().schfamily().name(), "cf");
  EXPECT_EQ(sent.cfattr().schfamily().maxversions(), 3);
  const std::shared_ptr<const TableSchema> schema = table.schema();
  ASSERT_NE(schema, nullptr);
  // `made` points into the schema that the local shared pointer holds. That copy stays alive when
  // the table takes a newer schema, so `made->id` can still be read after the modify.
  const TableSchema::Family* made = schema->FamilyByName("cf");
  ASSERT_NE(made, nullptr);

  ASSERT_OK(families().ModifyColumnFamily(table_, "cf", Versions(5), SPOP_NONE));
  SchemaFamily changed;
  ASSERT_OK(table.GetSchemaFamily(made->id, &changed));
  EXPECT_EQ(changed.maxversions(), 5);
  EXPECT_EQ(table.schema()->version(), cluster_.tables().Find(table_)->schema_version);

  ASSERT_OK(families().DeleteColumnFamily(table_, "cf"));
  EXPECT_EQ(table.schema()->FamilyByName("cf"), nullptr);
  // A second delete finds no family of that name, and the server's ENOENT reaches the caller
  // unchanged.
  EXPECT_EQ(families().DeleteColumnFamily(table_, "cf"), Status(ENOENT));

  // The check also clears the error, so it is made once, after the create, modify and delete have
  // each had their chance to consume it.
  EXPECT_EQ(table.check_and_clear_periodic_flush(), EIO);
}

TEST_F(FamilyAdminTest, ACreateWithoutAttributesNamesTheFamilyInBothPlaces) {
  ASSERT_OK(families().CreateColumnFamily(table_, "bare", ColumnFamilyAttr()));
  const auto sent = log().Last(TableCall(ColumnFamilyCreateProc)).As<ColumnFamilyCreateRequest>();
  EXPECT_EQ(sent.schfamily().name(), "bare");
  EXPECT_EQ(sent.cfattr().schfamily().name(), "bare");
  EXPECT_TRUE(sent.has_creds());
}

TEST_F(FamilyAdminTest, TheSixtyFifthFamilyIsEinvalButAModifyKeepsItsSeven) {
  // Fills the table to the limit with f0 to f63. Each of these creates must succeed, so the next
  // one is the first past the limit.
  for (int i = 0; i < FamilyAdmin::kMaxFamilies; ++i) {
    ASSERT_OK(families().CreateColumnFamily(table_, ("f" + std::to_string(i)).c_str(),
                                            ColumnFamilyAttr()));
  }
  test::LogCapture trace(Module::Client, TraceLevel::kError);
  EXPECT_EQ(families().CreateColumnFamily(table_, "one-too-many", ColumnFamilyAttr()),
            Status(EINVAL));
  EXPECT_THAT(trace.Text(), HasSubstr("exceeds the maximum supported value (64)"));

  // Over the limit a server's extended error is not looked at either.
  ExtendedError eerror;
  ColumnFamilyCreateResponse refused;
  // The reply carries both status 7 and an extended code. For a create, 7 becomes EINVAL first,
  // and the caller's record stays without a code although one was supplied to be filled.
  refused.set_status(7);
  refused.mutable_eerror()->set_ecode(ErrReplicaMiscError);
  faults().Add(TableCall(ColumnFamilyCreateProc), Fault().AnswerWith(refused));
  EXPECT_EQ(families().CreateColumnFamily(table_, "x", ColumnFamilyAttr(), &eerror),
            Status(EINVAL));
  EXPECT_FALSE(eerror.has_ecode());

  // The same 7 in answer to a modify is passed through as it is, so the translation to EINVAL
  // belongs to the create alone and must not move into code the two share.
  faults().Add(TableCall(ColumnFamilyModifyProc), Fault().Answer(7));
  EXPECT_EQ(families().ModifyColumnFamily(table_, "f0", Versions(2), SPOP_NONE), Status(7));
}

TEST_F(FamilyAdminTest, BadArgumentsSendNothing) {
  // Builds the client and its table part before the log is cleared, so anything sent while they
  // start cannot be counted against the calls below.
  tables();
  log().Clear();
  EXPECT_EQ(families().CreateColumnFamily(table_, nullptr, ColumnFamilyAttr()), Status(EINVAL));
  EXPECT_EQ(families().ModifyColumnFamily(table_, nullptr, ColumnFamilyAttr(), SPOP_NONE),
            Status(EINVAL));
  // The family "f" was not made, yet the answer is EINVAL and not ENOENT: the operation is checked
  // before a request is sent.
  for (const int operation : {4, 5, -1}) {
    EXPECT_EQ(families().ModifyColumnFamily(table_, "f", ColumnFamilyAttr(), operation),
              Status(EINVAL))
        << operation;
  }
  EXPECT_EQ(families().DeleteColumnFamily(table_, nullptr), Status(EINVAL));
  EXPECT_EQ(log().Count(), 0u);
}

TEST_F(FamilyAdminTest, AModifySendsItsAttributesAsTheyAreAndATagOperationOnlyIfThereIsOne) {
  ASSERT_OK(families().CreateColumnFamily(table_, "cf", ColumnFamilyAttr()));
  struct Case {
    int operation;
    bool sent;
  };
  // SPOP_NONE must leave the field out of the request, not send it with that value, which is why
  // presence is compared and not just the number.
  for (const Case c : {Case{SPOP_NONE, false}, Case{SPOP_ADD, true}, Case{SPOP_REMOVE, true}}) {
    ASSERT_OK(families().ModifyColumnFamily(table_, "cf", Versions(4, "cf"), c.operation));
    const auto sent = log().Last(TableCall(ColumnFamilyModifyProc)).As<ColumnFamilyModifyRequest>();
    EXPECT_EQ(sent.has_securitypolicytagop(), c.sent) << c.operation;
    if (c.sent) {
      EXPECT_EQ(sent.securitypolicytagop(), c.operation);
    }
    EXPECT_EQ(sent.cfname(), "cf");
    EXPECT_EQ(sent.schfamily().maxversions(), 4);
    // Comparing the serialized bytes catches a field that the client added, dropped or changed,
    // including ones this test does not name.
    EXPECT_EQ(sent.cfattr().SerializeAsString(), Versions(4, "cf").SerializeAsString());
  }
  EXPECT_EQ(StoredMaxVersions("cf"), 4);
}

TEST_F(FamilyAdminTest, AnExtendedCodeTakesThePlaceOfTheStatusOnlyWhenThereIsARecordForIt) {
  constexpr uint32_t kPolicy = 9;
  cluster_.tables().ForbidTagging(kPolicy);
  ColumnFamilyAttr tagged;
  tagged.mutable_schfamily()->mutable_securitypolicyidtags()->add_policyids(kPolicy);
  ASSERT_OK(families().CreateColumnFamily(table_, "cf", ColumnFamilyAttr()));

  test::LogCapture trace(Module::DB, TraceLevel::kError);
  ExtendedError eerror;
  // With a record to fill, the extended code is the result. The same create without a record,
  // further down, gives the plain EACCES, so callers that pass no record see ordinary status codes
  // only.
  EXPECT_EQ(families().CreateColumnFamily(table_, "new", tagged, &eerror),
            Status(ErrSecurityPolicyTaggingNotAllowed));
  EXPECT_EQ(eerror.esecuritypolicyid(), kPolicy);
  EXPECT_THAT(trace.Text(), HasSubstr("extended error Tagging not allowed for security policy"));
  EXPECT_EQ(families().CreateColumnFamily(table_, "new", tagged), Status(EACCES));

  // Cleared so that the code checked next can only have come from the modify and not be left over
  // from the create.
  eerror.Clear();
  EXPECT_EQ(families().ModifyColumnFamily(table_, "cf", tagged, SPOP_ADD, &eerror),
            Status(ErrSecurityPolicyTaggingNotAllowed));
  EXPECT_EQ(eerror.ecode(), ErrSecurityPolicyTaggingNotAllowed);
  EXPECT_EQ(families().ModifyColumnFamily(table_, "cf", tagged, SPOP_ADD), Status(EACCES));

  // An extended error without a code leaves the status.
  ColumnFamilyModifyResponse plain;
  plain.set_status(EPERM);
  // Touching the field makes the extended error present but empty, which is a different case from
  // a reply without one. The result must then stay EPERM and not turn into a code of zero.
  plain.mutable_eerror();
  faults().Add(TableCall(ColumnFamilyModifyProc), Fault().AnswerWith(plain));
  eerror.Clear();
  EXPECT_EQ(families().ModifyColumnFamily(table_, "cf", Versions(1), SPOP_NONE, &eerror),
            Status(EPERM));
  EXPECT_FALSE(eerror.has_ecode());
  EXPECT_THAT(trace.Text(),
              HasSubstr("ColumnFamilyModify failed for column family cf, error Operation not "
                        "permitted(1)"));
}

TEST_F(FamilyAdminTest, AListingOfShortFormsAlsoGetsTheFullForms) {
  ASSERT_OK(families().CreateColumnFamily(table_, "a", Versions(2)));
  ASSERT_OK(families().CreateColumnFamily(table_, "b", ColumnFamilyAttr()));
  ColumnFamilyScanResponse full;
  ASSERT_OK(families().ListColumnFamily(table_, false, false, &full));
  ASSERT_EQ(full.cfattrs_size(), 2);
  EXPECT_EQ(full.schfamilies_size(), 0);

  cluster_.tables().settings().families_in_short_form = true;
  ColumnFamilyScanResponse completed;
  ASSERT_OK(families().ListColumnFamily(table_, true, false, &completed));
  const auto sent = log().Last(TableCall(ColumnFamilyScanProc)).As<ColumnFamilyScanRequest>();
  EXPECT_TRUE(sent.wantaces());
  // The statistics flag is passed as false and must still be present in the request, so the server
  // is told of the choice explicitly.
  EXPECT_TRUE(sent.has_wantbasicstats());
  ASSERT_EQ(completed.cfattrs_size(), 2);
  for (int i = 0; i < 2; ++i) {
    // Each full form is built from the short form at the same index and holds nothing else, so the
    // expected value is an attribute with just its family set.
    ColumnFamilyAttr only;
    *only.mutable_schfamily() = completed.schfamilies(i);
    EXPECT_EQ(completed.cfattrs(i).SerializeAsString(), only.SerializeAsString());
  }
  EXPECT_EQ(completed.cfattrs(0).schfamily().name(), "a");
}

}  // namespace
}  // namespace vorn::fs
