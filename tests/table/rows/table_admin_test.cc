// The table administration that the doors offer: what is refused before a request, what sends
// nothing, and the failure of a background flush told once.

#include "table/rows/table_admin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "standin/net/fault.h"
#include "standin/table/table_service.h"
#include "table/core/table.h"
#include "table/rows/rows_fixture.h"

namespace vorn::fs {
namespace {

using standin::TableCall;
using testing::IsEmpty;

class TableAdminTest : public test::RowsTest {};

TEST_F(TableAdminTest, APathWithoutATableNameOrUnderAFileIsRefusedUnsent) {
  files().MakeDirectory("/d");
  files().MakeFile("/file");
  // Drops what the setup may have logged, so that the check below sees the two refused calls
  // alone.
  log().Clear();
  // Both parents exist, so EINVAL comes from the empty name here and from the parent being a file
  // in the next call, not from a path that is not found.
  EXPECT_THAT(apiCommonCreateTable(client(), "/d/", {}).status(), test::StatusIs(EINVAL));
  EXPECT_THAT(apiCommonCreateTable(client(), "/file/t", {}).status(), test::StatusIs(EINVAL));
  EXPECT_THAT(log().Requests(TableCall(TableCreateProc)), IsEmpty());

  const Result<Fid> made = apiCommonCreateTable(client(), "/d/t", {.splitKeys = {}});
  ASSERT_OK(made.status());
  const std::vector<std::string> splits = {"m"};
  const Result<Fid> split = apiCommonCreateTable(client(), "/d/s", {.splitKeys = splits});
  ASSERT_OK(split.status());
  // One split key cuts the keys into two ranges, below m and from m on.
  EXPECT_EQ(cluster_.tables().Tablets(*split).size(), 2u);
}

TEST_F(TableAdminTest, ObjectStoreAttributesWithoutADeletionTimeSendNothing) {
  Inode& table = Open();
  log().Clear();
  // Succeeds although nothing is sent, so an OK status alone does not show that the server was
  // asked.
  ASSERT_OK(apiCommonUpdateObjectStoreAttrs(client(), table.fid(), ObjectStoreTableAttrs()));
  EXPECT_THAT(log().Requests(TableCall(AttrModifyProc)), IsEmpty());
  ObjectStoreTableAttrs attrs;
  attrs.set_preparefordeletetimestamp(77);
  ASSERT_OK(apiCommonUpdateObjectStoreAttrs(client(), table.fid(), attrs));
  const std::vector<AttrModifyRequest> sent =
      log().Messages<AttrModifyRequest>(TableCall(AttrModifyProc));
  // The log was not cleared between the two updates: the single request is the second call's. The
  // check also guards the index below.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].attr().preparefordeletetimestamp(), 77u);
}

TEST_F(TableAdminTest, AFailedBackgroundFlushIsToldOnceAndUnknownFamiliesAreNotFound) {
  Inode& table = Open();
  // Plants the failure in the table's own state, with no flush having run. The first flush call
  // must report and clear it, so the second finds nothing left to tell.
  table.Attached<Table>().set_periodic_flush_failed(EIO);
  EXPECT_THAT(apiCommonFlushPuts(table), test::StatusIs(EIO));
  EXPECT_OK(apiCommonFlushPuts(table));
  EXPECT_THAT(apiCommonGetFamilyId(table, "nothing").status(), test::StatusIs(ENOENT));
  // The ids follow the order in which Open names the families: f is 1 and g is 2.
  EXPECT_EQ(*apiCommonGetFamilyId(table, "g"), 2);
  EXPECT_EQ(apiCommonGetFamilyName(table, 1), "f");
}

}  // namespace
}  // namespace vorn::fs
