/*
 * Checks how a file is synced and confirmed with the server and how a dangling file is deleted,
 * judging by the server's request log and the statuses returned. SetUp leaves three small writes
 * in the client's buffers, so a test starts with unsent data and flushes it first where the call
 * under test should find none. Given an inode, a sync covers the file's own id and its chunks; a
 * confirmation by bare id sends one request and leaves the buffers alone. Faults are queued before
 * the call they are meant to hit.
 */
#include "file/io/sync.h"

#include "file/io/write_fixture.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::kKiB;
using testing::ElementsAre;

constexpr uint64_t kChunk = 128 * kKiB;

// The file has data under its own id and in chunks 1 and 3.
class SyncTest : public test::WriteFixture {
 protected:
  void SetUp() override {
    Create("/f", {.chunk_size = kChunk});
    // The writes start at 0, 131072 and 393216, so the file ends at 393221 and chunk 2 stays a
    // hole.
    for (const uint64_t index : {0, 1, 3}) ASSERT_OK(Write(index * kChunk, "bytes"));
  }

  std::vector<SyncFileAndConfirmRequest> Confirmations() {
    return log().Messages<SyncFileAndConfirmRequest>(FileCall(SyncFileAndConfirmProc));
  }
};
VORN_IN_BOTH_FORMS(SyncTest);

TEST_P(SyncTest, TheConfirmationFollowsTheWritesAndTheChunks) {
  SetattrMsg sattr;
  sattr.set_mode(0600);
  AttrMsg attr;
  ASSERT_OK(SyncFileAndConfirm(*inode_, {.verifyBlocks = 7,
                                         .verifyParent = files().Find("/"),
                                         .sattr = &sattr,
                                         .syncFlag = true,
                                         .range = {{10, 20}},
                                         .attr = &attr}));
  EXPECT_TRUE(files().IsSynced("/f") && files().Contents("/f") == model_);
  EXPECT_EQ(attr.size(), model_.size());
  EXPECT_EQ(inode_->layout().mode & 0777, 0600u);

  const auto sent = Confirmations();
  // Two chunks and the file itself make three; the hole at chunk 2 gets no request.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Fid::From(sent[0].fid()), Chunk(1));
  EXPECT_EQ(Fid::From(sent[1].fid()), Chunk(3));
  EXPECT_FALSE(sent[1].has_verify() || sent[1].has_needattr());

  // Taking the last of all file calls, not just of the confirmations, shows that no write or chunk
  // request came after it.
  const auto last = log().Last(FileCall()).As<SyncFileAndConfirmRequest>();
  EXPECT_EQ(Fid::From(last.fid()), inode_->fid());
  EXPECT_EQ(Fid::From(last.verifyparent()), files().Find("/"));
  EXPECT_TRUE(last.verify() && last.verifyblocks() == 7);
  EXPECT_TRUE(last.minoff() == 10 && last.maxoff() == 20);
}

TEST_P(SyncTest, NothingIsConfirmedAfterAFailure) {
  faults().Add(FileCall(GetFidMapProc), Fault().Answer(EACCES));
  EXPECT_EQ(SyncFileAndConfirm(*inode_), EACCES);
  // The lookup fault was used up by the first call, so this one gets as far as a chunk's
  // confirmation and fails there.
  faults().Add(FileCall(SyncFileAndConfirmProc), Fault().Answer(ENOENT));
  EXPECT_EQ(SyncFileAndConfirm(*inode_), ENOENT);

  faults().Add(WriteCall(), Fault().Answer(EIO));
  // The write succeeds because it is merely buffered; its EIO surfaces when the sync flushes it.
  ASSERT_OK(Write(0, "lost"));
  EXPECT_EQ(SyncFileAndConfirm(*inode_), EIO);
  for (const auto& request : Confirmations()) EXPECT_NE(Fid::From(request.fid()), inode_->fid());
}

TEST_P(SyncTest, ByFileIdOnlyTheConfirmationIsSent) {
  ASSERT_OK(SyncFileAndConfirm(client(), inode_->fid()));
  // The call knows an id but no inode, so the writes from SetUp are still waiting in the buffers.
  EXPECT_TRUE(inode_->HasPendingBuffers());

  const auto sent = Confirmations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].has_verify());
  EXPECT_FALSE(sent[0].has_verifyblocks() || sent[0].has_minoff() || sent[0].has_needattr());
  EXPECT_OK(inode_->FlushBuffers());
}

TEST_P(SyncTest, SyncFileSkipsHolesAndReportsFailedLookups) {
  ASSERT_OK(inode_->FlushBuffers());
  faults().Add(FileCall(GetFidMapProc), Fault().Answer(EACCES));
  EXPECT_EQ(SyncFile(*inode_), EACCES);

  // Requests of the failed attempt must not count below.
  log().Clear();
  ASSERT_OK(SyncFile(*inode_));
  std::vector<Fid> synced;
  for (const auto& request : log().Messages<SyncFileRequest>(FileCall(SyncFileProc))) {
    synced.push_back(Fid::From(request.node()));
  }
  // Here the file's own id goes first, whereas a confirmation sends it last.
  EXPECT_THAT(synced, ElementsAre(inode_->fid(), Chunk(1), Chunk(3)));

  faults().Add(FileCall(SyncFileProc), Fault().Answer(EIO));
  EXPECT_EQ(SyncFile(*inode_), EIO);
}

TEST_P(SyncTest, DeleteDanglingNamesTheFileAndReturnsTheAnswer) {
  ASSERT_OK(inode_->FlushBuffers());
  faults().Add(FileCall(DeleteDanglingProc), Fault().Answer(0));
  faults().Add(FileCall(DeleteDanglingProc), Fault().Answer(EBUSY));
  EXPECT_OK(DeleteDangling(client(), inode_->fid(), 5));
  EXPECT_EQ(DeleteDangling(client(), inode_->fid(), 0), EBUSY);

  // This is the second call's request, so both has_ checks hold even with 0 as the third argument.
  const auto request = log().Last(FileCall()).As<DeleteDanglingRequest>();
  EXPECT_EQ(Fid::From(request.childfid()), inode_->fid());
  EXPECT_TRUE(request.ftype() == FTRegular && request.has_flag3() && request.has_minsnapid());
}

}  // namespace
}  // namespace vorn::fs
