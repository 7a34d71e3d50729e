// What happens by itself to buffers that are left open and to a file's times.

#include <future>

#include "file/io/write/deferred_times.h"
#include "file/io/write_fixture.h"
#include "proto/fileserver.pb.h"
#include "security/identity.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::Eventually;
using test::kKiB;

// Users get a group of their own and share group 77.
Identity UserOf(uint32_t uid) { return Identity({.uid = uid, .egid = uid, .gids = {uid, 77}}); }

class IdleFlusherTest : public test::WriteFixture {
 protected:
  // Has the servers acknowledge a write beyond the first 64 KiB, without a flush.
  void WriteToChunk() { ASSERT_OK(Write(100 * kKiB, "bytes", {.flush_inline = true})); }

  // Whether the request comes after `seconds` and not before.
  bool ArrivesAfter(int seconds, const standin::Match& request) {
    // Taken before the clock moves, as the moment at which the request has to be logged.
    const MonoTime due = Clock::Now() + Seconds(seconds);
    clock_.Advance(Seconds(seconds - 1));
    // Real time passes here so that a request sent too early gets logged now. Its time would then
    // differ from `due` and fail the comparison below.
    std::this_thread::sleep_for(Millis(30));
    clock_.Advance(Seconds(1));
    return log().Await(request) && log().Last(request).time == due;
  }
};
VORN_IN_BOTH_FORMS(IdleFlusherTest);

TEST_P(IdleFlusherTest, AnOpenBufferLeavesThreeSecondsAfterItsFirstByte) {
  Create();
  ASSERT_OK(Write(0, "first"));
  clock_.Advance(Seconds(1));
  ASSERT_OK(Write(5, "second"));
  // One second has passed already, so two more make three since the first byte. The second write
  // must not start the wait anew.
  EXPECT_TRUE(ArrivesAfter(2, WriteCall()));
  EXPECT_TRUE(Eventually([&] { return files().Contents("/f") == model_; }));
}

TEST_P(IdleFlusherTest, BuffersAndUpdatesOutliveACloseWithoutAFlush) {
  Create();
  ASSERT_OK(Write(100 * kKiB, "left behind"));
  inode_.Reset();
  // Reopening shows the size with the unsent bytes, although no server has received them.
  EXPECT_EQ(Open("/f")->fileSize(), model_.size());
  EXPECT_EQ(Sent().size(), 0u);

  const InodeTab& inodes = client().Attached<InodeTab>();
  // Pending data and updates keep the inode held after its last reference is gone, so a held count
  // of zero means that both are done.
  EXPECT_TRUE(clock_.AdvanceUntil(Seconds(1), [&] { return inodes.counts().held == 0; }));
  EXPECT_TRUE(files().Contents("/f") == model_);
  EXPECT_EQ(log().Count(SetattrCall()), 1u);
}

TEST_P(IdleFlusherTest, WithIdleFlushingOffTheLastCloseSendsTheOpenBuffer) {
  SetProperty("fs.vorn.write.idleflush.timeout", "0");
  Create();
  ASSERT_OK(Write(0, "left behind"));
  inode_.Reset();
  // The clock is not advanced here: the close itself must send the data.
  EXPECT_TRUE(Eventually([&] { return client().Attached<InodeTab>().counts().held == 0; }));
  EXPECT_EQ(files().Contents("/f"), "left behind");
}

TEST_P(IdleFlusherTest, ManyWritesCostOneUpdateOfTheModificationTime) {
  Create();
  for (int i = 0; i < 20; ++i) WriteToChunk();
  // The clock stood still during the writes, so one update, four seconds later, covers all twenty.
  // The flush after it finds nothing more to send.
  EXPECT_TRUE(ArrivesAfter(4, SetattrCall()));
  EXPECT_OK(inode_->FlushBuffers());
  EXPECT_EQ(log().Count(SetattrCall()), 1u);
}

TEST_P(IdleFlusherTest, AFlushMakesTheUpdateAsTheWriterAndKeepsItsOwnIdentity) {
  Create("/f", {.mode = 0666});
  {
    const ScopedIdentity writer(UserOf(4001));
    WriteToChunk();
  }
  const ScopedIdentity closer(UserOf(4002));
  // A refused time update must not fail the flush, and the second flush must not send it again.
  faults().Add(SetattrCall(), Fault().Answer(EPERM));
  EXPECT_OK(inode_->FlushBuffers());
  EXPECT_OK(inode_->FlushBuffers());

  EXPECT_EQ(log().Count(SetattrCall()), 1u);
  EXPECT_EQ(log().Last(SetattrCall()).creds->uid, 4001u);
  // The update goes out as the writer, after which the thread must have its own identity back.
  EXPECT_EQ(Identity::Current(), UserOf(4002));

  inode_.Reset();
  // The refused update must not keep the inode held for good.
  EXPECT_TRUE(Eventually([&] { return client().Attached<InodeTab>().counts().held == 0; }));
}

TEST_P(IdleFlusherTest, AWriteDuringAnUpdateGetsAnother) {
  Create();
  WriteToChunk();
  const auto held = faults().Hold(SetattrCall());
  clock_.Advance(Seconds(4));
  ASSERT_TRUE(held->Await(1));

  // The update on its way was sent before this write and cannot cover it, so a second one is
  // needed.
  WriteToChunk();
  // Runs on another thread, as a flush that waits for the held update would otherwise keep this
  // one from releasing it.
  auto flush = std::async([&] { return inode_->FlushBuffers(); });
  held->Release();
  EXPECT_OK(flush.get());
  EXPECT_EQ(log().Count(SetattrCall()), 2u);
}

TEST_P(IdleFlusherTest, NoUpdateIsSentWhereTheServerSetsTheTime) {
  Create();
  // The reply does not report a new modification time, yet a write under the primary fid must
  // cause no separate update. For the later write to a chunk, the server setting has the same
  // effect.
  faults().Add(WriteCall(),
               Fault().Edit<WriteFileResponse>([](auto& reply) { reply.clear_mtimeupdated(); }));
  ASSERT_OK(WriteAndFlush(0, "under the primary file id"));
  cluster_.file_servers().settings().chunk_writes_update_mtime = true;
  ASSERT_OK(WriteAndFlush(100 * kKiB, "in a chunk"));
  EXPECT_EQ(log().Count(SetattrCall()), 0u);
}

TEST_P(IdleFlusherTest, AnAccessTimeIsUpdatedOnlyWhileTheServerWantsThat) {
  // The unwanted case has to come first, as the log is not cleared and the count would otherwise
  // include the wanted update.
  for (const bool wanted : {false, true}) {
    const std::string path = wanted ? "/wanted" : "/unwanted";
    files().MakeFile(path);
    files().Edit(path, [=](AttrMsg& attr) { attr.set_atimeupdateneeded(wanted); });
    const InodeRef inode = Open(path);
    {
      const ScopedIdentity reader(UserOf(4001));
      DeferredTimes& times = inode->Attached<DeferredTimes>();
      // Queuing succeeds in both cases; whether a request follows shows only at the flush.
      EXPECT_TRUE(times.EnqueueInodeDeferredOp(InodeDeferredOpType::kAtimeUpdate));
    }
    // The reader's identity is out of scope by now, but the update must still be sent as user
    // 4001.
    inode->FlushAtimeUpdates();
    EXPECT_EQ(log().Count(FileCall(UpdateAtimeProc)), wanted ? 1u : 0u);
  }
  EXPECT_EQ(log().Last(FileCall(UpdateAtimeProc)).creds->uid, 4001u);
}

}  // namespace
}  // namespace vorn::fs
