/*
 * Checks the table of inodes by giving it attributes directly, without asking a file server. An
 * inode is held while an InodeRef is open or an InodePin keeps it, and after the last close it is
 * either dropped or, for tables and fresh stripelets, kept as cached. The tests follow inodes
 * through these states with counts(), Cached() and the log, and move the clock by hand to make
 * them age. FakeAttachment plays the part of the write buffers and caches that influence when an
 * inode may shrink, be reused or be evicted.
 */
#include <thread>

#include "file/inode/inode_test.h"
#include "proto/common.pb.h"
#include "support/log_capture.h"

namespace vorn::fs {
namespace {

using namespace std::chrono_literals;
using test::FakeAttachment;
using test::StatusIs;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr Fid kFile = {2049, 33, 7};
constexpr Fid kParent = {2049, 16, 2};

// A regular file without a subtype leaves the table with its last close, unlike Table() below,
// which stays cached.
VorClntFileAttr File(uint64_t size = 0) {
  return {.fileSize = size, .type = FTRegular, .valid = true};
}

VorClntFileAttr Table() { return {.type = FTKvstore, .subtype = FSTKvTable, .valid = true}; }

class InodeTabTest : public test::InodeTest {
 protected:
  // Hides the Open of the base class that takes a path. The result is dereferenced unchecked, so
  // it suits only opens that must succeed.
  InodeRef Open(const Fid& fid, const VorClntFileAttr& attr, const InstallOptions& options = {}) {
    return *inodes().CreateOrUpdate(fid, attr, options);
  }

  // The null output means that only the answer counts. With force the attributes must also be less
  // than three seconds old.
  bool Cached(const Fid& fid, bool force = false) {
    return inodes().FillFattrFromInodeCache(fid, nullptr, force);
  }
};

TEST_F(InodeTabTest, KnowsAFileOnlyWhileItIsOpen) {
  // Update changes an inode that is there but does not create one.
  EXPECT_FALSE(inodes().Update(kFile, File(5)));
  EXPECT_FALSE(Cached(kFile));

  InodeRef first = Open(kFile, File(5));
  first->set_name("/a/f");
  InodeRef second = Open(kFile, File(6));
  // The hit leaves the attributes alone, so the size stays at the 6 of the second open and the 7
  // is ignored.
  InodeRef third = Open(kFile, File(7), {.update_on_hit = false});
  EXPECT_EQ(first.get(), third.get());
  EXPECT_EQ(first->name(), "/a/f");
  // Lookup returns how many references are open, here the three taken above.
  EXPECT_EQ(inodes().Lookup(kFile), 3u);
  EXPECT_EQ(inodes().FileSizeFromCache(kFile), 6u);

  clock_.Advance(2s);
  EXPECT_TRUE(Cached(kFile, true));
  clock_.Advance(1s);
  EXPECT_FALSE(Cached(kFile, true));
  EXPECT_TRUE(Cached(kFile));

  for (InodeRef* open : {&first, &second, &third}) open->Reset();
  EXPECT_FALSE(Cached(kFile));
  EXPECT_EQ(inodes().FileSizeFromCache(kFile), std::nullopt);
  EXPECT_EQ(inodes().counts().held + inodes().counts().cached, 0u);
}

TEST_F(InodeTabTest, ReleasedTablesStayWithTheirAttachmentsUntilRoomIsNeeded) {
  const auto table = [](uint32_t number) { return Fid{2049, number, 1}; };
  for (uint32_t i = 0; i < InodeTab::kMaxInodes; ++i) {
    // The InodeRef is a temporary, so each table is released at the end of the statement. Only
    // tables 2 and 3 have something in their attachments to evict.
    Open(table(i), Table())->Attached<FakeAttachment>().caches = i == 2 || i == 3;
  }
  // Age does not push out a released table; only the need for room does.
  clock_.Advance(1h);
  EXPECT_TRUE(Cached(table(0)));

  // Goes from the oldest on until an attachment gives something up: 0 and 1 have nothing, 2 does,
  // and 3 is not reached.
  EXPECT_TRUE(inodes().EvictOldestCache());
  EXPECT_FALSE(Open(table(2), Table())->Attached<FakeAttachment>().caches);
  EXPECT_TRUE(Open(table(3), Table())->Attached<FakeAttachment>().caches);

  test::LogCapture log(Module::Inode, TraceLevel::kDebug);
  // The table is full, so the new inode takes the place of the oldest released one. That is still
  // table 0, since asking Cached() does not count as a use.
  const InodeRef one_more = Open(kFile, File());
  EXPECT_TRUE(log.Contains("itab:lrupophead > recycling valid inode"));
  EXPECT_FALSE(Cached(table(0)));
  EXPECT_TRUE(Cached(table(1)));

  // Whatever shows that a released inode may be out of date drops it.
  EXPECT_TRUE(inodes().Update(table(4), Table()));
  inodes().Invalidate(table(5), false);
  // Nobody holds the table, so the count is 0, and the question itself drops the inode.
  EXPECT_EQ(inodes().Lookup(table(6)), 0u);
  for (uint32_t i : {4, 5, 6}) EXPECT_FALSE(Cached(table(i))) << i;
}

TEST_F(InodeTabTest, EachNewInodeIsCountedInTheLog) {
  test::LogCapture log(Module::Inode, TraceLevel::kDebug);
  Open({2049, 40, 1}, Table());
  const InodeRef open_table = Open({2049, 41, 1}, Table());
  const InodeRef file = Open(kFile, File());
  // Two of the three inodes are tables and only the first was released, hence one table in the
  // lru. The second entry there is the new file's inode, counted before it is handed out.
  EXPECT_TRUE(
      log.Contains("itab:lrupophead > num inodes - 3, num table inodes - 2, num inodes in "
                   "lru - 2, num table inodes in lru - 1"));
}

TEST_F(InodeTabTest, AReleasedStripeletStaysOnlyWhileFresh) {
  // Released at once, like the tables, but from three seconds on it no longer counts as cached.
  Open(kFile, {.type = FTRegular, .subtype = FSTRegStripelet, .valid = true});
  EXPECT_TRUE(Cached(kFile));
  clock_.Advance(3s);
  EXPECT_FALSE(Cached(kFile));
  EXPECT_EQ(inodes().counts().cached, 0u);
}

TEST_F(InodeTabTest, OnlyForceTakesAnOpenInodeOutOfTheTable) {
  InodeRef old = Open(kFile, File(1));
  inodes().Invalidate(kFile, false);
  EXPECT_TRUE(Cached(kFile));

  // The inode leaves the table but lives on for whoever holds it, with its own size of 1. Closing
  // it later must not remove the newer inode with the same fid.
  inodes().Invalidate(kFile, true);
  const InodeRef fresh = Open(kFile, File(2));
  EXPECT_EQ(old->fileSize(), 1u);
  old.Reset();
  EXPECT_EQ(inodes().Find(kFile).get(), fresh.get());
}

TEST_F(InodeTabTest, APinOutlivesTheLastCloseAndOnlyPendingWritesReachTheNextOpen) {
  for (const bool pending : {true, false}) {
    InodeRef file = Open(kFile, File());
    // Keeps the inode alive after file is reset, so writes and buffer stay usable. A pin is not an
    // open: Lookup below gives 0.
    InodePin buffer(*file);
    FakeAttachment& writes = file->Attached<FakeAttachment>();
    writes.pending = pending;

    file.Reset();
    EXPECT_TRUE(buffer->closing());
    EXPECT_EQ(writes.last_closes, 1);
    EXPECT_EQ(inodes().Lookup(kFile), 0u);
    // With writes pending the next open must get the same inode, or it would not see them; without
    // any it gets a new one.
    EXPECT_EQ(Open(kFile, File()).get() == buffer.get(), pending);

    buffer = {};
    EXPECT_EQ(inodes().counts().held, 0u);
    EXPECT_FALSE(Cached(kFile));
  }
}

TEST_F(InodeTabTest, AServerCannotShrinkAFileUnderItsWriter) {
  const InodeRef file = Open(kFile, File(10));
  file->Attached<FakeAttachment>().pending = true;
  EXPECT_EQ(file->set_filesize(100), 100u);
  // The size that stands is returned, so the refused 50 gives 100.
  EXPECT_EQ(file->set_filesize(50), 100u);

  AttrMsg reply;
  reply.set_size(10);
  reply.set_mode(0600);
  // The mode of the reply is taken over while its size is ignored, because writes are still
  // pending.
  inodes().Update(kFile, reply);
  EXPECT_EQ(file->layout().mode, 0600u);
  Open(kFile, File(10));
  EXPECT_EQ(file->fileSize(), 100u);

  // A truncation is meant to shrink the file, so it goes through in spite of the pending writes.
  inodes().Update(kFile, File(20), {.truncated = true});
  EXPECT_EQ(file->fileSize(), 20u);
  file->Attached<FakeAttachment>().pending = false;
  inodes().Update(kFile, reply);
  EXPECT_EQ(file->fileSize(), 10u);
}

TEST_F(InodeTabTest, TheLastReleaseUnlinksARemovedFileByItsEntryName) {
  std::vector<std::string> unlinked;
  // Runs on the last release, when the inode has left the table and no mutex is held, so it may
  // call back into the table.
  const auto unlink = [&](const Fid& parent, const std::string& name) {
    EXPECT_FALSE(Mutex::AnyHeld());
    EXPECT_FALSE(Cached(kFile));
    unlinked.push_back(parent.ToString() + " " + name);
    return Status(EACCES);
  };
  // Nothing is open, so there is no release to wait for: the mark is refused and unlink does not
  // run.
  EXPECT_FALSE(inodes().MarkDelete(kFile, kParent, unlink));

  test::LogCapture trace(Module::Inode, TraceLevel::kError);
  for (const bool renamed : {false, true}) {
    // Goes out of scope at the end of each turn, which triggers the unlink. The first uses the
    // last part of the path, f, and the second the parent and name given by the rename.
    const InodeRef file = Open(kFile, File());
    file->set_name("/a/b/f");
    EXPECT_FALSE(inodes().IsMarkedForDelete(kFile));
    EXPECT_TRUE(inodes().MarkDelete(kFile, kParent, unlink));
    EXPECT_TRUE(inodes().IsMarkedForDelete(kFile));
    if (renamed) inodes().RenameInInode(kFile, {1, 2, 3}, "g", true);
  }
  EXPECT_THAT(unlinked, ElementsAre("2049.16.2 f", "1.2.3 g"));
  EXPECT_THAT(trace.Text(), HasSubstr("Unlink failed on file f with error 13"));
}

TEST_F(InodeTabTest, FlushEntriesReachTheBuffersAndSurviveACloseMeanwhile) {
  EXPECT_OK(inodes().FlushBuffers(kFile, 0));
  EXPECT_FALSE(inodes().FlushBuffersOnTruncate(kFile, 0));

  InodeRef file = Open(kFile, File(9000));
  FakeAttachment& writes = file->Attached<FakeAttachment>();
  writes.on_flush = [] { return Status(EIO); };
  // The error is passed on, yet the version has gone up and the lowest changed offset is 8192.
  EXPECT_THAT(inodes().FlushBuffers(kFile, 8192), StatusIs(EIO));
  EXPECT_EQ(file->data_version().version, 1u);
  EXPECT_EQ(file->data_version().lowest_changed_offset, 8192u);

  // True means that the file was open; the flush itself still fails with EIO, and the size is set
  // to 0 regardless.
  EXPECT_TRUE(inodes().FlushBuffersOnTruncate(kFile, 0));
  EXPECT_EQ(file->fileSize(), 0u);
  EXPECT_THAT(writes.flushed_upto, ElementsAre(8192, 0));

  // Closes the last reference in the middle of the flush, so FlushBuffers has to keep the inode
  // alive by itself until it returns.
  writes.on_flush = [&] {
    file.Reset();
    return Status::Ok();
  };
  EXPECT_OK(inodes().FlushBuffers(kFile));
  EXPECT_EQ(inodes().counts().held, 0u);
}

TEST_F(InodeTabTest, CountsTheChunksThatARangeTouches) {
  constexpr uint64_t kChunk = 1 << 20;
  // A chunk size of 0 counts as one chunk, and data outside the primary fid adds one more. Ranges
  // are cut off at the end of the file, so a length of UINT64_MAX from offset 1 gives 3. With
  // extra set, the first 65536 bytes count apart: 65536 bytes from 0 give 1, one byte more gives
  // 2, and a range starting at the second chunk is unaffected.
  const struct {
    uint64_t size, chunk_size;
    bool in_primary;
    uint64_t start, len;
    bool extra;
    int64_t expected;
  } cases[] = {
      {0, 0, true, 0, 0, false, 1},
      {0, 0, false, 0, 0, false, 2},
      {0, kChunk, true, 1, 1, false, 0},
      {3 * kChunk, kChunk, true, 3 * kChunk, 1, false, 0},
      {3 * kChunk, kChunk, true, kChunk - 1, 2, false, 2},
      {3 * kChunk, kChunk, true, kChunk, kChunk, true, 1},
      {3 * kChunk, kChunk, true, 1, UINT64_MAX, false, 3},
      {3 * kChunk, kChunk, true, 0, 65536, true, 1},
      {3 * kChunk, kChunk, true, 0, 65537, true, 2},
      {3 * kChunk, kChunk, false, kChunk, 1, false, 2},
  };
  for (const auto& c : cases) {
    const InodeRef file = Open(
        kFile, {.chunkSize = c.chunk_size, .fileSize = c.size, .dataInPrimaryFid = c.in_primary});
    EXPECT_EQ(file->NumChunks(c.start, c.len, c.extra), c.expected) << "case " << &c - cases;
  }
}

TEST_F(InodeTabTest, ManyThreadsLeaveNothingHeld) {
  constexpr uint32_t kFiles = 50000;
  InodeTab& table = inodes();
  std::vector<std::jthread> threads;
  for (uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&table, t] {
      // The eight threads start at 0 to 7 and step by 8, so each number is used by one thread
      // only. The fids in container 2 are therefore private, while the three in container 1 are
      // fought over.
      for (uint32_t i = t; i < kFiles; i += 8) {
        const Fid shared = {1, i % 3, 1};
        const InodeRef own = *table.CreateOrUpdate({2, i, 1}, i % 2 ? Table() : File());
        InodeRef contended = *table.CreateOrUpdate(shared, shared.cinum ? File(i) : Table());
        // Outlives the reset below, so the last close and the last pin may fall in different
        // threads.
        const InodePin pin(*contended);
        contended.Reset();
        table.IncrementVersion(shared, i);
        if (i % 7 == 0) table.Invalidate(shared, i % 2);
      }
    });
  }
  // Destroying the jthreads joins them; the counts mean something only after that.
  threads.clear();

  EXPECT_EQ(table.counts().held, 0u);
  EXPECT_LE(table.counts().cached, InodeTab::kMaxInodes);
}

}  // namespace
}  // namespace vorn::fs
