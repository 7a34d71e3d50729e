#include "vorn/async/attributes.h"

#include "base/status_codes.h"
#include "file/inode/inode_test.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;
using standin::Fault;
using standin::FileCall;
using test::AsyncResult;
using test::FakeAttachment;
using test::IsOkAndHolds;
using test::StatusIs;
using testing::ElementsAre;

// The user's number serves as the group too, so a single value in a logged request tells whose
// credentials it carried.
CredentialsMsg UserCreds(uint32_t uid) {
  CredentialsMsg creds;
  creds.set_uid(uid);
  creds.add_gids(uid);
  return creds;
}

class AttributesTest : public test::InodeTest {
 protected:
  std::vector<int> FileProcedures() { return log().Procedures({FileServerProgramId}); }
  // Looks at SetattrSUProc only; a change sent by the older SetattrProc is not found here.
  SetattrRequest LastSet() { return log().Last(FileCall(SetattrSUProc)).As<SetattrRequest>(); }

  // The ten bytes are the size of 10 that the tests expect until something truncates the file.
  // fid_msg_ is built from fid_, so it has to stay declared after it.
  const Fid fid_ = files().MakeFile("/f", "0123456789");
  const FidMsg fid_msg_ = fid_.ToMsg();
  VorClntFileAttr attr_;
};

TEST(GetAttrFromMsgTest, TakesOnlyTheFieldsThatArePresent) {
  // uid, atime and name are absent from the message and must survive, while ctime starts at 5 to
  // show that it is overwritten.
  VorClntFileAttr attr = {.uid = 7, .ctime = 5, .atime = 6, .name = "kept"};
  VorClntFileAttr expected = attr;

  AttrMsg msg;
  // Touching the submessage makes it present though empty, so ctime becomes 0 instead of keeping
  // its 5.
  msg.mutable_ctime();
  msg.mutable_mtime()->set_sec(1'700'000'000);
  // Ten husec make a millisecond and the rest is cut off: 9999 gives 999, so mtime is
  // 1,700,000,000 * 1000 + 999.
  msg.mutable_mtime()->set_husec(9999);
  // 0x102 is 256 + 2; the upper part is dropped and 2 is what remains.
  msg.set_compressiontype(0x102);
  msg.set_datainprimaryfid(false);
  GetAttrFromMsg(msg, &attr);

  expected.ctime = 0;
  expected.mtime = 1'700'000'000'999;
  expected.compressionType = 2;
  expected.dataInPrimaryFid = false;
  expected.valid = true;
  EXPECT_EQ(attr, expected);
}

TEST_F(AttributesTest, OnlyAnOpenFileIsAnsweredFromTheCache) {
  bool created = false;
  // The last part of the fid may be 0 in the question; the answer carries the full fid. Nothing is
  // open yet, so the call has to make an inode and reports that in created.
  ASSERT_OK(attributes().GetAttr({fid_.cid, fid_.cinum, 0}, &attr_, {.created = &created}));
  EXPECT_EQ(attr_.fid, fid_);
  EXPECT_EQ(attr_.fileSize, 10u);
  EXPECT_TRUE(created);
  // GetAttr kept no reference, so its inode is gone again and the cache has no answer.
  EXPECT_FALSE(attributes().GetAttrFromCache(fid_, &attr_));

  const InodeRef file = Open("/f");
  // Shortens the file on the server only. The open inode goes on saying 10, even a minute later,
  // and no request is sent to find out.
  files().Truncate("/f", 4);
  clock_.Advance(1min);
  log().Clear();
  ASSERT_OK(attributes().GetAttr(fid_, &attr_));
  EXPECT_EQ(attr_.fileSize, 10u);
  EXPECT_EQ(log().Count(FileCall(GetattrProc)), 0u);

  // GetFileSize asks the server and gets 4, but leaves the open inode at 10, as the next line
  // shows.
  EXPECT_THAT(attributes().GetFileSize(fid_), IsOkAndHolds(4u));
  EXPECT_EQ(attributes().GetFileSizeFromCache(fid_), 10u);
  // Forcing the server also refreshes the inode that is already open, which is why created turns
  // false.
  ASSERT_OK(attributes().GetAttr(fid_, &attr_, {.force_server = true, .created = &created}));
  EXPECT_EQ(file->fileSize(), 4u);
  EXPECT_FALSE(created);
}

TEST_F(AttributesTest, ASoftRetryGivesUpAfterThreeTriesEvenOnAHardMount) {
  // Of the five queued answers the soft call uses up three and fails. The two that are left meet
  // the last call, which has no soft_retry and keeps trying until it succeeds.
  faults().Add(FileCall(GetattrProc), Fault().Answer(kErrServerRetry), 5);
  EXPECT_FALSE(attributes().GetAttr(fid_, &attr_, {.soft_retry = true}).ok());
  EXPECT_EQ(log().Count(FileCall(GetattrProc)), 3u);
  EXPECT_FALSE(attr_.valid);
  EXPECT_OK(attributes().GetAttr(fid_, &attr_));
}

TEST_F(AttributesTest, EachMaskBitSendsItsOwnFields) {
  // Each case pairs a mask with the exact message it must produce. An explicit mtime wins over
  // kSetMtimeNow, and a new size brings the current mtime and ctime with it. Milliseconds are
  // split for the wire: 1234 becomes 1 s and 2340 husec, 9000 becomes 9 s and 0 husec.
  const struct {
    uint32_t mask;
    std::function<void(SetattrMsg&)> fill;
  } cases[] = {
      {kSetMode | kSetUid | kSetGid, [](auto& m) { m.set_mode(0640), m.set_uid(5), m.set_gid(6); }},
      {kSetMtime | kSetMtimeNow,
       [](auto& m) { m.mutable_mtime()->set_sec(1), m.mutable_mtime()->set_husec(2340); }},
      {kSetAtime, [](auto& m) { m.mutable_atime()->set_sec(9), m.mutable_atime()->set_husec(0); }},
      {kSetMtimeNow, [](auto& m) { m.set_mtimenow(true); }},
      {kSetCtimeNow, [](auto& m) { m.set_ctimenow(true); }},
      {kSetSize, [](auto& m) { m.set_size(100), m.set_mtimenow(true), m.set_ctimenow(true); }},
      {kSetCompressed, [](auto& m) { m.set_compression(false); }},
      {kSetChunkSize, [](auto& m) { m.set_chunksize(65536); }},
      {kSetCompressionType, [](auto& m) { m.set_compressiontype(FCT_LZ4); }},
      {kSetWireSecurity, [](auto& m) { m.set_wiresecurityenabled(true); }},
      {kSetAttrFlag33, [](auto& m) { m.set_userflag(true); }},
      {kSetDiskFlush, [](auto& m) { m.set_diskflushenabled(true); }},
      {kSetCompositePolicyId, [](auto& m) { m.set_compositepolicyid(8); }},
  };
  // All values are filled in for every case and only the mask changes, so a field sent without its
  // bit would show up in the comparison.
  VorClntFileAttr change = {.chunkSize = 65536,
                            .mode = 0640,
                            .uid = 5,
                            .gid = 6,
                            .mtime = 1234,
                            .atime = 9000,
                            .fileSize = 100,
                            .compressed = false,
                            .compressionType = FCT_LZ4,
                            .wireSecurityEnabled = true,
                            .diskFlushEnabled = true,
                            .compositePolicyId = 8,
                            .attrFlag33 = true};
  // Refusing every change keeps the file as it was from case to case; the request is logged all
  // the same.
  faults().Add(FileCall(SetattrSUProc), Fault().Answer(EPERM), standin::kAlways);

  for (const auto& c : cases) {
    change.mask = c.mask;
    EXPECT_THAT(attributes().SetAttr(fid_, change), StatusIs(EPERM));
    SetattrMsg expected;
    c.fill(expected);
    // Comparing bytes also compares presence: compression set to false differs from compression
    // left out.
    EXPECT_EQ(LastSet().sattr().SerializeAsString(), expected.SerializeAsString()) << c.mask;
    EXPECT_EQ(LastSet().has_owneraccesscheck(), c.mask == kSetSize) << c.mask;
  }
}

TEST_F(AttributesTest, ATruncationFlushesFirstAndChangesTheSizeOnlyOnceAccepted) {
  const InodeRef file = Open("/f");
  FakeAttachment& writes = file->Attached<FakeAttachment>();
  writes.pending = true;
  // Runs inside SetAttr. Finding all ten bytes on the server proves that the flush comes before
  // the truncation, and the EIO it returns does not stop the change.
  writes.on_flush = [&] {
    EXPECT_EQ(files().Contents("/f"), "0123456789");
    return Status(EIO);
  };

  // Only one refusal is queued. After it the inode must still have its old size and version, since
  // neither may move before the server has agreed.
  faults().Add(FileCall(SetattrSUProc), Fault().Answer(EACCES));
  EXPECT_THAT(attributes().SetAttr(fid_, {.mask = kSetSize}), StatusIs(EACCES));
  EXPECT_EQ(file->fileSize(), 10u);
  EXPECT_EQ(file->data_version().version, 0u);

  ASSERT_OK(attributes().SetAttr(fid_, {.mask = kSetSize, .fileSize = 3}, {.out = &attr_}));
  // One flush for each of the two size changes, both from offset 0, although the second one keeps
  // three bytes.
  EXPECT_THAT(writes.flushed_upto, ElementsAre(0, 0));
  EXPECT_EQ(files().Contents("/f"), "012");
  EXPECT_EQ(file->fileSize(), 3u);
  EXPECT_EQ(file->data_version().lowest_changed_offset, 3u);
  EXPECT_EQ(attr_.fid, fid_);
  EXPECT_EQ(attr_.fileSize, 3u);

  // A change of mode flushes nothing, so the count stays at two, but it moves the lowest changed
  // offset from 3 down to 0.
  ASSERT_OK(attributes().SetAttr(fid_, {.mask = kSetMode, .mode = 0600}));
  EXPECT_EQ(writes.flushed_upto.size(), 2u);
  EXPECT_EQ(file->layout().mode, 0600u);
  EXPECT_EQ(file->data_version().lowest_changed_offset, 0u);
}

TEST_F(AttributesTest, AnOlderServerGetsTheOlderProcedureFromThenOn) {
  // Brings the client up first, so that nothing it may send on starting is left in the log, which
  // is compared as a whole below.
  client();
  log().Clear();
  // A single rejection is enough: the first change is sent again as SetattrProc, and the second
  // goes straight to SetattrProc. The first uses the callback entry and the second the blocking
  // call, so both share what was learned.
  faults().Add(FileCall(SetattrSUProc), Fault().Reject());
  AsyncResult done;
  const VorClntFileAttr change = {.mask = kSetMode, .mode = 0600};
  async::SetAttr(&client(), &fid_msg_, &change, false, nullptr, false, nullptr, done.Callback,
                 &done);
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_OK(attributes().SetAttr(fid_, change));
  EXPECT_THAT(FileProcedures(), ElementsAre(SetattrSUProc, SetattrProc, SetattrProc));
}

TEST_F(AttributesTest, SetAttrReportsWhatItCannotDo) {
  // The highest uid is refused by the client itself; the count of 0 below shows that no change was
  // sent.
  EXPECT_THAT(attributes().SetAttr(fid_, {.mask = kSetUid, .uid = UINT32_MAX}), StatusIs(EINVAL));
  EXPECT_OK(attributes().SetAttr(fid_, {}));
  // An empty mask changes nothing and succeeds, but asking for the attributes still needs the
  // server, so its error comes through.
  faults().Add(FileCall(GetattrProc), Fault().Answer(EACCES));
  EXPECT_THAT(attributes().SetAttr(fid_, {}, {.out = &attr_}), StatusIs(EACCES));
  EXPECT_EQ(log().Count(FileCall(SetattrSUProc)), 0u);

  // The server carries out the change but its reply has no attributes, which the caller sees as
  // EINVAL.
  faults().Add(FileCall(SetattrSUProc),
               Fault().Edit<SetattrResponse>([](auto& reply) { reply.clear_attr(); }));
  EXPECT_THAT(attributes().SetAttr(fid_, {.mask = kSetCtimeNow}), StatusIs(EINVAL));
}

TEST_F(AttributesTest, AHostMayTakeOverTheOwnerCheck) {
  const InodeRef file = Open("/f");
  ASSERT_OK(attributes().SetAttr(fid_, {.mask = kSetSize}, {.check_owner = true}));
  EXPECT_TRUE(LastSet().owneraccesscheck());

  // The caller still asks for the check, but with this set the request says false.
  SetSkipOwnerAccessCheck(&client(), true);
  ASSERT_OK(attributes().SetAttr(fid_, {.mask = kSetSize}, {.check_owner = true}));
  EXPECT_FALSE(LastSet().owneraccesscheck());

  // The truncations left the file empty, so a size of 3 can only come from this write. With the
  // setting above, three seconds are enough for the open file to show the server's size, unlike
  // the minute in the cache test.
  files().Write("/f", 0, "new");
  clock_.Advance(3s);
  ASSERT_OK(attributes().GetAttr(fid_, &attr_));
  EXPECT_EQ(attr_.fileSize, 3u);
}

TEST_F(AttributesTest, TimeUpdatesReachTheOpenFile) {
  // Both times start at 1 s, that is 1000 ms, so a value above 2000 can only come from the updates
  // below.
  files().Edit("/f", [](AttrMsg& attr) {
    attr.mutable_mtime()->set_sec(1);
    attr.mutable_atime()->set_sec(1);
    attr.set_atimeupdateneeded(true);
  });
  const InodeRef file = Open("/f");
  bool needed = false;
  AsyncResult checked, touched, read;
  async::isAtimeUpdateNeeded(file.get(), &needed, nullptr, checked.Callback, &checked);
  EXPECT_EQ(checked.Wait(), 0);
  EXPECT_TRUE(needed);

  // Both updates are started before either is waited for, so each needs an AsyncResult of its own.
  async::SetMtime(file.get(), nullptr, touched.Callback, &touched);
  async::SetAtime(file.get(), nullptr, read.Callback, &read);
  EXPECT_EQ(touched.Wait(), 0);
  EXPECT_EQ(read.Wait(), 0);
  EXPECT_GT(file->attributes().mtime, 2000u);
  EXPECT_GT(file->attributes().atime, 2000u);
  EXPECT_FALSE(attributes().isAtimeUpdateNeeded(fid_));
  // A file number that was never created gives false, not a failure.
  EXPECT_FALSE(attributes().isAtimeUpdateNeeded({fid_.cid, 9999, 1}));
}

TEST_F(AttributesTest, PunchHoleCountsInSixtyFourBits) {
  const auto sent = [&] {
    const auto request = log().Last(FileCall(PunchHoleProc)).As<PunchHoleRequest>();
    return std::vector{request.start(), request.length()};
  };
  // The range is given as first and last block, so 3 to 2 is backwards and is refused before a
  // request is sent.
  EXPECT_THAT(attributes().PunchHole(fid_, 3, 2, nullptr), StatusIs(EINVAL));
  EXPECT_EQ(log().Count(FileCall(PunchHoleProc)), 0u);

  // Blocks are 65536 bytes and the last one is included: the start is 2 * 65536 = 131072 and the
  // length (3 - 2 + 1) * 65536 = 131072.
  ASSERT_OK(attributes().PunchHole(fid_, 2, 3, &attr_));
  EXPECT_THAT(sent(), ElementsAre(131072, 131072));
  EXPECT_TRUE(attr_.valid);
  // 2^32 blocks of 2^16 bytes make 2^48, which would be lost if the count were kept in 32 bits.
  ASSERT_OK(attributes().PunchHole(fid_, 0, UINT32_MAX, nullptr));
  EXPECT_THAT(sent(), ElementsAre(0, uint64_t{1} << 48));
}

TEST_F(AttributesTest, AccessNeedsEveryBitThatIsAskedFor) {
  constexpr int kReadWrite = AccessRead | AccessModify;
  const CredentialsMsg stranger = UserCreds(4321);
  EXPECT_OK(attributes().hasAccess(fid_, AccessRead, &stranger));
  EXPECT_THAT(attributes().hasAccess(fid_, kReadWrite, &stranger), StatusIs(EACCES));

  // Starts at -1 so that the value must have been written. hasAccess fails unless all bits are
  // granted, while this entry succeeds and returns the subset that was.
  int granted = -1;
  AsyncResult done, refused;
  async::GetUserPermission(&client(), &fid_msg_, kReadWrite, &granted, &stranger, done.Callback,
                           &done);
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(granted, AccessRead);
  // A null fid is an error that arrives through the callback like any other result.
  async::GetUserPermission(&client(), nullptr, kReadWrite, &granted, nullptr, refused.Callback,
                           &refused);
  EXPECT_EQ(refused.Wait(), EINVAL);
}

TEST_F(AttributesTest, CallsOfTwoUsersPassAHeldReplyAndKeepTheirOwnCredentials) {
  constexpr size_t kCalls = 500;
  const auto held = faults().Hold(FileCall(GetattrProc));
  AsyncResult slow;
  async::GetAttr(&client(), &fid_msg_, &attr_, nullptr, false, nullptr, slow.Callback, &slow);
  // Waits until the read has reached the server, so the changes that follow really have to pass
  // it.
  ASSERT_TRUE(held->Await(1));

  // The mode of each change tells who asked for it.
  std::vector<AsyncResult> results(kCalls);
  for (size_t i = 0; i < kCalls; ++i) {
    const VorClntFileAttr change = {.mask = kSetMode, .mode = i % 2 ? 0600u : 0700u};
    // change and user end with each turn of the loop, so the call must not need them after it has
    // returned.
    const CredentialsMsg user = UserCreds(change.mode);
    async::SetAttr(&client(), &fid_msg_, &change, false, nullptr, false, &user,
                   AsyncResult::Callback, &results[i]);
  }
  // Both users are refused, which does not matter: the logged requests show whether each kept its
  // own credentials.
  for (AsyncResult& result : results) EXPECT_EQ(result.Wait(), EPERM);
  for (const auto& request : log().Messages<SetattrRequest>(FileCall(SetattrSUProc))) {
    EXPECT_EQ(request.creds().uid(), request.sattr().mode());
  }
  // The calls must not leave a user's identity behind on this thread.
  EXPECT_FALSE(Identity::Current());

  EXPECT_FALSE(slow.done());
  held->Release();
  EXPECT_EQ(slow.Wait(), 0);
  EXPECT_EQ(attr_.fileSize, 10u);
}

TEST_F(AttributesTest, CallBackEntriesAnswerAtOnceWhenNothingHasToWait) {
  AsyncResult not_open, cached, flushed;
  bool found = false;
  const uint64_t size = 0;
  // Checked with done() and not Wait(): the callback has run before the call returns, as the file
  // is not open.
  async::FlushBuffers(&client(), &fid_msg_, &size, &found, nullptr, not_open.Callback, &not_open);
  EXPECT_TRUE(not_open.done());
  EXPECT_FALSE(found);

  const InodeRef file = Open("/f");
  async::GetAttr(&client(), &fid_msg_, &attr_, nullptr, false, nullptr, cached.Callback, &cached);
  EXPECT_TRUE(cached.done());
  EXPECT_EQ(attr_.fileSize, 10u);

  // Passing a size of 0 also sets the open inode to that size, without a change being sent by the
  // test.
  async::FlushBuffers(&client(), &fid_msg_, &size, &found, nullptr, flushed.Callback, &flushed);
  EXPECT_EQ(flushed.Wait(), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(file->fileSize(), 0u);
}

}  // namespace
}  // namespace vorn::fs
