/*
 * Creates and deletes files that no directory names, and compares the requests sent to the file
 * server with the arguments given. Create and Delete wait for their call-backs, so a test can read
 * the log as soon as they return, and LastCreate picks the newest creation from it. One test
 * follows a file from its creation to a second deletion, and the other checks that bad values
 * never become a request.
 */
#include <cerrno>

#include "gateway_test.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using test::AsyncResult;

class GatewayDanglingTest : public test::ConnectedGatewayTest {
 protected:
  GatewayDanglingTest() { cid_ = cluster_.root_volume().root_cid; }

  struct Made {
    int err;
    Fid fid;
  };

  Made Create(Fid* parent, int ftype = FTRegular, int fsubtype = FSTRegS3Object,
              int compression = FCT_LZ4, bool synchronous = false) {
    Made made{.err = 0, .fid = {1, 2, 3}};
    uint64_t value = 0;
    AsyncResult result;
    CreateDanglingFid(fs_, cid_, parent, ftype, fsubtype, compression, 4, 1 << 20, &made.fid,
                      &value, AsyncResult::Callback, &result);
    // Only a refusal is expected to be done at this point. The question must come before Wait(),
    // after which every result would be done.
    if (synchronous) {
      EXPECT_TRUE(result.done()) << "refused before the call returned";
    }
    made.err = result.Wait();
    return made;
  }

  // Needs at least one creation in the log, since back() on an empty list is undefined. The
  // message is returned by value because the list ends with this statement.
  CreateDanglingWithTimeoutRequest LastCreate() {
    return log()
        .Messages<CreateDanglingWithTimeoutRequest>(
            standin::FileCall(CreateDanglingWithTimeoutProc))
        .back();
  }

  int Delete(Fid* fid) {
    AsyncResult result;
    DeleteDangling(fs_, fid, 17, AsyncResult::Callback, &result);
    return result.Wait();
  }

  uint32_t cid_ = 0;
};

TEST_F(GatewayDanglingTest, MakesAndDeletesFilesThatNoDirectoryNames) {
  Fid parent = files().MakeFile("/bucket/object");
  const Made made = Create(&parent);
  ASSERT_EQ(made.err, 0);
  EXPECT_EQ(made.fid.cid, cid_);
  EXPECT_NE(made.fid.cinum, 0u);

  const CreateDanglingWithTimeoutRequest sent = LastCreate();
  EXPECT_EQ(sent.cid(), cid_);
  EXPECT_EQ(sent.sattr().mode(), 0666u);
  // The new file belongs to the sender: its owner and group are the uid and the first gid of the
  // credentials in the same request.
  EXPECT_EQ(sent.sattr().uid(), sent.creds().uid());
  // An assertion that stops the test, because gids(0) below must not be read from an empty list.
  ASSERT_GT(sent.creds().gids_size(), 0);
  EXPECT_EQ(sent.sattr().gid(), sent.creds().gids(0));
  EXPECT_TRUE(sent.sattr().has_compression() && sent.sattr().compression());
  EXPECT_EQ(sent.ftype(), FTRegular);
  EXPECT_EQ(sent.timeout(), 7200u);
  EXPECT_EQ(sent.deleteflags(), DeleteTypeMe);
  EXPECT_EQ(sent.fsubtype(), FSTRegS3Object);
  EXPECT_EQ(sent.chunkidx(), 4u);
  EXPECT_EQ(sent.sattr().chunksize(), 1u << 20);
  EXPECT_EQ(sent.sattr().compressiontype(), static_cast<uint32_t>(FCT_LZ4));
  EXPECT_EQ(Fid::From(sent.parent()), parent);

  // A parent whose cid is 0 counts as no parent, even with the other two parts set, so the request
  // leaves the field out.
  Fid no_parent = {0, 5, 6};
  ASSERT_EQ(Create(&no_parent, FTRegular, FSTRegS3Object, FCT_OFF).err, 0);
  EXPECT_FALSE(LastCreate().has_parent());
  // With FCT_OFF both compression fields are absent; they are not sent as false or zero.
  EXPECT_FALSE(LastCreate().sattr().has_compressiontype());
  EXPECT_FALSE(LastCreate().sattr().has_compression());

  // A copy, as Delete takes a pointer it could write through and made.fid is compared with the
  // request afterwards.
  Fid gone = made.fid;
  EXPECT_EQ(Delete(&gone), 0);
  const auto deleted = log().Messages<DeleteDanglingRequest>(standin::FileCall(DeleteDanglingProc));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(Fid::From(deleted[0].childfid()), made.fid);
  EXPECT_EQ(deleted[0].minsnapid(), 17u);
  EXPECT_NE(Delete(&gone), 0) << "deleted already";
}

TEST_F(GatewayDanglingTest, RefusesValuesOutsideTheirEnumerationsBeforeSending) {
  struct Case {
    int ftype;
    int fsubtype;
    int compression;
  };
  // Each row changes one value of the triple FTRegular, FSTRegS3Object, FCT_LZ4 that the test
  // above creates with: first the compression, then the subtype, then the type. A named value is
  // no guarantee: FCT_LZF, FCT_OLDLZF and FTDirectory with this subtype are refused too.
  for (const Case& c : {
           Case{FTRegular, FSTRegS3Object, FCT_LZF},
           Case{FTRegular, FSTRegS3Object, FCT_OLDLZF},
           Case{FTRegular, FSTRegS3Object, 4},
           Case{FTRegular, FSTRegS3Object, 30},
           Case{FTRegular, 0, FCT_LZ4},
           Case{FTRegular, 11, FCT_LZ4},
           Case{FTRegular, 14, FCT_LZ4},
           Case{0, FSTRegS3Object, FCT_LZ4},
           Case{14, FSTRegS3Object, FCT_LZ4},
           Case{FTDirectory, FSTRegS3Object, FCT_LZ4},
       }) {
    const Made made = Create(nullptr, c.ftype, c.fsubtype, c.compression, /*synchronous=*/true);
    EXPECT_EQ(made.err, EINVAL) << c.ftype << " " << c.fsubtype << " " << c.compression;
  }
  // EINVAL alone could also have come from the server; the empty log shows that nothing was sent.
  EXPECT_EQ(log().Count(standin::FileCall(CreateDanglingWithTimeoutProc)), 0u);
  EXPECT_EQ(Delete(nullptr), EINVAL);
}

}  // namespace
}  // namespace vorn::fs
