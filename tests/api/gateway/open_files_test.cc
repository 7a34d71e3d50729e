/*
 * Tests the gateway's calls on open files: opening by path or by file id, reading, writing, stat,
 * sync and close. The base fixture wraps each asynchronous call so that a test gets the
 * call-back's error together with the stored count or handle, and Opens shows whether the client
 * still refers to a file. Two derived fixtures add a pool of shared large pages for posted writes,
 * which the gateway calls back before the data has reached the server. Their tests follow a page
 * from TakePages through Write until it is free again, and show how errors and limits surface when
 * the result comes later than the call-back.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/page_list.h"
#include "base/shmem.h"
#include "client/vor_client.h"
#include "dispatch/operation_report.h"
#include "file/inode/inode_tab.h"
#include "gateway_test.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "support/eventually.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using test::AsyncResult;

// Two different users: with mode 0644 a file of kOwner lets kReader read but not write.
constexpr uint32_t kOwner = 5000;
constexpr uint32_t kReader = 6000;
// 131072 bytes, the size of one large page of the pool and of each posted write in these tests.
constexpr uint64_t kPage = 128 * 1024;

class GatewayOpenFilesTest : public test::GatewayTest {
 protected:
  // With `pool_pages`, a shared region with that many large pages behind the client's own.
  explicit GatewayOpenFilesTest(int pool_pages = 0) { ConnectGateway(pool_pages); }

  struct Opened {
    int err;
    uint64_t file;
  };

  // The mode 0640 matters when O_CREAT makes the file. `file` starts at 0, so a test can check
  // that a failed open left no handle.
  Opened OpenPath(uint64_t fs, const char* path, int flags) {
    Opened opened{.err = 0, .file = 0};
    AsyncResult result;
    EXPECT_EQ(Open(fs, path, flags, 0640, &opened.file, AsyncResult::Callback, &result), 0);
    opened.err = result.Wait();
    return opened;
  }

  // The id is taken by value, so its address stays valid until the call-back that is awaited here.
  Opened OpenId(Fid fid, int flags, Creds* creds = nullptr) {
    Opened opened{.err = 0, .file = 0};
    AsyncResult result;
    OpenFid(fs_, &fid, flags, &opened.file, creds, AsyncResult::Callback, &result);
    opened.err = result.Wait();
    return opened;
  }

  int CloseFile(uint64_t file) {
    AsyncResult result;
    EXPECT_EQ(Close(file, AsyncResult::Callback, &result), 0);
    return result.Wait();
  }

  struct Count {
    int err;
    int64_t bytes;
  };

  // -7 is a count no test expects. When a test finds 0 or -1 after an error, the gateway has
  // stored it.
  Count ReadAt(uint64_t file, std::string* into, int64_t offset, Creds* creds = nullptr) {
    Count count{.err = 0, .bytes = -7};
    AsyncResult result;
    Read(file, into->data(), into->size(), offset, &count.bytes, creds, AsyncResult::Callback,
         &result);
    count.err = result.Wait();
    return count;
  }

  // `bytes` is a copy, which gives Write the non-const pointer it wants and keeps the data alive
  // until the Wait has returned.
  Count WriteAt(uint64_t file, std::string bytes, int64_t offset) {
    Count count{.err = 0, .bytes = -7};
    AsyncResult result;
    Write(file, bytes.data(), bytes.size(), offset, &count.bytes, /*wait=*/true,
          AsyncResult::Callback, &result);
    count.err = result.Wait();
    return count;
  }

  // Counts the references that the client's inode table holds for the id. 0 means that no open is
  // left over.
  uint32_t Opens(const Fid& fid) { return client().Attached<InodeTab>().Lookup(fid); }
};

TEST_F(GatewayOpenFilesTest, OpensAndCreatesByPathAndLeavesNothingOpenAfterTheClose) {
  const Opened made = OpenPath(fs_, "/bucket/new", O_CREAT | O_RDWR);
  ASSERT_EQ(made.err, 0);
  const Fid fid = *files().Find("/bucket/new");
  EXPECT_EQ(files().Attributes("/bucket/new").mode() & 0777, 0640u);
  EXPECT_EQ(Opens(fid), 1u) << "the object that the creation made is closed";
  EXPECT_EQ(WriteAt(made.file, "hello", 0).bytes, 5);
  EXPECT_EQ(CloseFile(made.file), 0);
  EXPECT_EQ(Opens(fid), 0u);
  EXPECT_EQ(files().Contents("/bucket/new"), "hello");

  const Opened again = OpenPath(fs_, "/bucket/new", O_CREAT | O_RDONLY);
  ASSERT_EQ(again.err, 0) << "an existing file is opened";
  // The buffer is larger than the five-byte file, so the count has to come from the file's size
  // and not from the request.
  std::string read(8, '\0');
  EXPECT_EQ(ReadAt(again.file, &read, 0).bytes, 5);
  EXPECT_EQ(read.substr(0, 5), "hello");

  Opened exclusive = OpenPath(fs_, "/bucket/new", O_CREAT | O_EXCL | O_RDWR);
  EXPECT_EQ(exclusive.err, EEXIST);
  EXPECT_EQ(exclusive.file, 0u);
  EXPECT_EQ(OpenPath(fs_, "/bucket/none", O_RDONLY).err, ENOENT);
  // Without a client handle the path itself has to name the cluster, as the /vorn/ path further
  // down does.
  EXPECT_EQ(OpenPath(0, "bucket/new", O_RDONLY).err, EINVAL);

  const std::string named = "/vorn/" + cluster_.name() + "/bucket/new";
  const Opened by_name = OpenPath(0, named.c_str(), O_RDONLY);
  ASSERT_EQ(by_name.err, 0);
  // `again` and `by_name` are two handles on the same table entry, so the count is 2, not 1.
  EXPECT_EQ(Opens(fid), 2u);
  EXPECT_EQ(CloseFile(by_name.file), 0);
  EXPECT_EQ(CloseFile(again.file), 0);
  EXPECT_EQ(Opens(fid), 0u);
}

TEST_F(GatewayOpenFilesTest, OpenFidChecksTheAccessOfTheGivenUser) {
  const Fid fid = files().MakeFile("/bucket/object", "abcdef", {.mode = 0644, .uid = kOwner});
  Creds reader{.uid = kReader, .ngids = 1, .gids = {kReader}};
  const auto permission = standin::FileCall(PermissionProc);

  EXPECT_EQ(OpenId(fid, O_RDWR, &reader).err, EACCES);
  ASSERT_EQ(log().Count(permission), 1u);
  const auto asked = log().Messages<PermissionRequest>(permission).back();
  EXPECT_EQ(asked.creds().uid(), kReader) << "the user's rights are tested";
  EXPECT_EQ(Opens(fid), 0u) << "a refused open keeps no reference";

  const Opened opened = OpenId(fid, O_RDONLY, &reader);
  ASSERT_EQ(opened.err, 0);
  EXPECT_EQ(Opens(fid), 1u);
  EXPECT_EQ(client().Attached<InodeTab>().Find(fid)->name(), fid.ToString()) << "named by its id";
  std::string read(6, '\0');
  EXPECT_EQ(ReadAt(opened.file, &read, 0).bytes, 6);
  EXPECT_EQ(read, "abcdef");
  const auto reads = log().Messages<ReadFileRequest>(standin::FileCall(FileReadMCProc));
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().creds().uid(), kReader) << "a read goes on with the handle's user";
  EXPECT_EQ(CloseFile(opened.file), 0);

  // Remembers the number of checks so far, so that the two opens below can show that they add
  // none.
  const size_t checks = log().Count(permission);
  // The same user was refused O_RDWR above; here it succeeds because no permission request is
  // sent.
  const Opened created = OpenId(fid, O_CREAT | O_RDWR, &reader);
  ASSERT_EQ(created.err, 0);
  EXPECT_EQ(log().Count(permission), checks) << "O_CREAT asks for no check";
  EXPECT_EQ(CloseFile(created.file), 0);

  // Marking the file as an object at the server is enough to let the refused user open it for
  // writing, this time without O_CREAT.
  files().Edit("/bucket/object", [](AttrMsg& attr) { attr.set_subtype(FSTRegS3Object); });
  const Opened object = OpenId(fid, O_RDWR, &reader);
  ASSERT_EQ(object.err, 0) << "the gateway checks its own objects";
  EXPECT_EQ(log().Count(permission), checks);
  EXPECT_EQ(CloseFile(object.file), 0);

  // An id that no file has gives ESTALE, where a missing path gives ENOENT.
  const Opened stale = OpenId({fid.cid, fid.cinum + 1000, 1}, O_RDONLY);
  EXPECT_EQ(stale.err, ESTALE);
  EXPECT_EQ(stale.file, 0u);
  // A group count of 17 is refused, and the check after it shows that the refusal leaves no
  // reference behind.
  reader.ngids = 17;
  EXPECT_EQ(OpenId(fid, O_RDONLY, &reader).err, EINVAL);
  EXPECT_EQ(Opens(fid), 0u);
}

TEST_F(GatewayOpenFilesTest, FidStatReportsTheAttributesOfAnIdOrAnOpenFile) {
  const Fid fid = files().MakeFile("/bucket/stat", std::string(70000, 'x'));
  const Fid directory = *files().Find("/bucket");
  struct Stat {
    int err;
    uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
  };
  // Serves both forms of the call: the client handle with a file id, or the handle of an open file
  // with a null id. The outcome is taken from the call-back alone.
  const auto stat = [&](uint64_t handle, Fid* of) {
    Stat s{.err = 0};
    AsyncResult result;
    FidStat(handle, of, &s.lblocks, &s.nblocks, &s.mtime, &s.size, AsyncResult::Callback, &result);
    s.err = result.Wait();
    return s;
  };

  Fid by_id = fid;
  const Stat of_id = stat(fs_, &by_id);
  ASSERT_EQ(of_id.err, 0);
  EXPECT_EQ(of_id.size, 70000u);
  EXPECT_NE(of_id.mtime, 0u);

  const Opened opened = OpenId(directory, O_RDONLY);
  ASSERT_EQ(opened.err, 0) << "the gateway opens directories too";
  const Opened file = OpenId(fid, O_RDONLY);
  ASSERT_EQ(file.err, 0);
  const Stat of_file = stat(file.file, nullptr);
  ASSERT_EQ(of_file.err, 0);
  EXPECT_EQ(of_file.size, 70000u);
  EXPECT_EQ(of_file.mtime, of_id.mtime);
  EXPECT_EQ(of_file.nblocks, of_id.nblocks);

  Fid gone = {fid.cid, fid.cinum + 1000, 1};
  const Stat missing = stat(fs_, &gone);
  EXPECT_EQ(missing.err, ESTALE);
  // The fields of Stat start at 0, so a 0 here means that the call left them as they were.
  EXPECT_EQ(missing.size, 0u) << "nothing is written on failure";
  EXPECT_EQ(CloseFile(file.file), 0);
  EXPECT_EQ(CloseFile(opened.file), 0);
}

TEST_F(GatewayOpenFilesTest, ReadsAndWritesReportTheirOwnErrorsAndCounts) {
  files().MakeFile("/bucket/data", "0123456789");
  const Opened reading = OpenPath(fs_, "/bucket/data", O_RDONLY);
  ASSERT_EQ(reading.err, 0);

  // The handle is read-only, so the write fails with EBADF and its count becomes -1. A failed read
  // further down stores 0 instead.
  const Count refused = WriteAt(reading.file, "xyz", 0);
  EXPECT_EQ(refused.err, EBADF);
  EXPECT_EQ(refused.bytes, -1) << "a 64-bit -1";

  std::string read(4, '\0');
  // Four bytes are wanted at offset 8 of a ten-byte file, so two are left to read. A short count
  // is not an error.
  EXPECT_EQ(ReadAt(reading.file, &read, 8).bytes, 2) << "the end of the file";
  // kAlways keeps the fault in place, so a repeated request fails as well, until Clear removes it.
  faults().Add(standin::FileCall(FileReadMCProc), standin::Fault().Answer(EIO), standin::kAlways);
  const Count failed = ReadAt(reading.file, &read, 0);
  EXPECT_EQ(failed.err, EIO);
  EXPECT_EQ(failed.bytes, 0);
  faults().Clear();

  int64_t count = -7;
  AsyncResult result;
  // The handle is read-only too, yet the error is EINVAL and not EBADF: a posted write has its
  // buffer checked before the handle's access.
  Write(reading.file, read.data(), read.size(), 0, &count, /*wait=*/false, AsyncResult::Callback,
        &result);
  EXPECT_TRUE(result.done()) << "refused at once";
  EXPECT_EQ(result.Wait(), EINVAL) << "a posted write must lie in a page of the pool";
  EXPECT_EQ(CloseFile(reading.file), 0);
}

TEST_F(GatewayOpenFilesTest, TheDebugReportListsAReadHeldAtTheServer) {
  files().MakeFile("/bucket/slow", "0123456789");
  const Opened opened = OpenPath(fs_, "/bucket/slow", O_RDONLY);
  ASSERT_EQ(opened.err, 0);
  // Keeps the answer back so that the read is surely under way while the report is made.
  const auto held = faults().Hold(standin::FileCall(FileReadMCProc));

  std::string read(10, '\0');
  int64_t got = -7;
  AsyncResult result;
  Read(opened.file, read.data(), read.size(), 0, &got, nullptr, AsyncResult::Callback, &result);
  ASSERT_TRUE(held->Await());
  PrintServerResponse report;
  FillClientWAInfo(report);
  std::vector<std::string> pools;
  for (const ThreadInfo& info : report.threads()) pools.push_back(info.threadid());
  EXPECT_THAT(pools, testing::Contains("AsyncRead"));
  // The -7 has already been replaced by 0 although no data has arrived, so a count of 0 does not
  // mean that the read is finished.
  EXPECT_EQ(got, 0);

  // This has to come before the Wait, which would otherwise block on an answer that is being held.
  held->Release();
  EXPECT_EQ(result.Wait(), 0);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(CloseFile(opened.file), 0);
}

// Adds a pool of large pages, 128 unless a derived fixture asks for another number, and helpers to
// take pages and count the free ones.
class GatewayPostedWritesTest : public GatewayOpenFilesTest {
 protected:
  explicit GatewayPostedWritesTest(int pool_pages = 128) : GatewayOpenFilesTest(pool_pages) {}

  std::vector<uint64_t> TakePages(int count) {
    std::vector<uint64_t> pages(count);
    int got = 0;
    AsyncResult result;
    GetSharedMemPages(count, pages.data(), &got, AsyncResult::Callback, &result);
    EXPECT_EQ(result.Wait(), 0);
    // The pool may hand out fewer pages than asked for without an error, so the count is checked
    // as well.
    EXPECT_EQ(got, count);
    return pages;
  }

  // There is no direct query here, so this takes all free pages, counts them and gives them back.
  // 1024 is more than the 128 or 256 pages of these fixtures. An error means that none was free.
  // The pool is empty for a moment, so nothing else may be taking pages meanwhile.
  int FreePages() {
    std::vector<uint64_t> pages(1024);
    int got = 0;
    AsyncResult result;
    GetSharedMemPages(1024, pages.data(), &got, AsyncResult::Callback, &result);
    if (result.Wait() != 0) return 0;
    EXPECT_EQ(FreeSharedMemPages(got, pages.data()), 0);
    return got;
  }
};

TEST_F(GatewayPostedWritesTest, PostsEveryPageOfThePoolAndGetsThemAllBack) {
  constexpr int kPages = 128;  // 16 MiB.

  const Opened opened = OpenPath(fs_, "/bucket/posted", O_CREAT | O_RDWR);
  ASSERT_EQ(opened.err, 0);
  const std::vector<uint64_t> pages = TakePages(kPages);
  std::string expected;
  // Sized in advance because each write keeps a pointer to its element; a vector that grew would
  // move them.
  std::vector<AsyncResult> results(kPages);
  for (int i = 0; i < kPages; ++i) {
    auto* page = reinterpret_cast<char*>(pages[i]);
    // The letter repeats after 26 pages, so pages 0 and 26 are both filled with 'a'. The page
    // number copied over the first four bytes tells them apart, and swapped pages would be
    // noticed.
    std::memset(page, 'a' + i % 26, kPage);
    std::memcpy(page, &i, sizeof(i));
    expected.append(page, kPage);
    int64_t written = -7;
    Write(opened.file, page, kPage, i * kPage, &written, /*wait=*/false, AsyncResult::Callback,
          &results[i]);
    // The count is stored before Write returns, which is why it can live in a variable of this
    // loop.
    EXPECT_EQ(written, static_cast<int64_t>(kPage));
  }
  for (AsyncResult& result : results) EXPECT_EQ(result.Wait(), 0);
  // The call-backs may come before the pages are free again, so the count has to be polled.
  ASSERT_TRUE(test::Eventually([&] { return FreePages() == kPages; }))
      << "each page returns once its bytes are buffered";

  std::string read(expected.size(), '\0');
  const Count count = ReadAt(opened.file, &read, 0);
  EXPECT_EQ(count.err, 0);
  EXPECT_EQ(count.bytes, static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(read == expected);
  EXPECT_EQ(CloseFile(opened.file), 0);
  EXPECT_TRUE(files().Contents("/bucket/posted") == expected);
  EXPECT_EQ(FreePages(), kPages);
}

TEST_F(GatewayPostedWritesTest, APostedWriteThatFailsIsReportedByTheClose) {
  const Opened opened = OpenPath(fs_, "/bucket/failing", O_CREAT | O_RDWR);
  ASSERT_EQ(opened.err, 0);
  // The write below starts at 131072, beyond the first 64 KiB, so it needs a file id for its
  // chunk. Failing that allocation makes it fail after it has been accepted.
  faults().Add(standin::FileCall(AllocateFidProc), standin::Fault().Answer(EIO), standin::kAlways);
  const std::vector<uint64_t> page = TakePages(1);
  int64_t written = -7;
  AsyncResult result;
  Write(opened.file, reinterpret_cast<void*>(page[0]), kPage, kPage, &written, /*wait=*/false,
        AsyncResult::Callback, &result);
  EXPECT_EQ(result.Wait(), 0) << "accepted before it was tried";
  EXPECT_EQ(written, static_cast<int64_t>(kPage));
  // The write's call-back has already reported success, so the close is where the caller learns of
  // the EIO. Code that ignores the result of Close would lose the error.
  EXPECT_EQ(CloseFile(opened.file), EIO);
  EXPECT_EQ(FreePages(), 128) << "the page is back all the same";
}

// Has 256 pages so that 129 writes can each hold one at the same time; the 128 of the base fixture
// would run out before the limit on writes is passed.
class GatewayFlowControlTest : public GatewayPostedWritesTest {
 protected:
  static constexpr int kPages = 256;

  GatewayFlowControlTest() : GatewayPostedWritesTest(kPages) {}
};

TEST_F(GatewayFlowControlTest, HoldsTheCallBackOfTheWriteBeyondTheLimitAndCloseWaitsForIt) {
  // The numbers below depend on this limit: 129 writes are exactly one more than it allows.
  ASSERT_EQ(g_InodeMaxAsyncWriteReq, 128);
  constexpr int kWrites = 129;

  const Opened opened = OpenPath(fs_, "/bucket/held", O_CREAT | O_RDWR);
  ASSERT_EQ(opened.err, 0);
  // The writes beyond the first 64 KiB wait for the chunk's file id.
  const auto held = faults().Hold(standin::FileCall(AllocateFidProc));
  const std::vector<uint64_t> pages = TakePages(kWrites);
  std::vector<AsyncResult> results(kWrites);
  for (int i = 0; i < kWrites; ++i) {
    int64_t written = -7;
    // Offsets start at one page, not 0, so each write lies beyond the first 64 KiB and depends on
    // the held allocation.
    Write(opened.file, reinterpret_cast<void*>(pages[i]), kPage, (i + 1) * kPage, &written,
          /*wait=*/false, AsyncResult::Callback, &results[i]);
    EXPECT_EQ(written, static_cast<int64_t>(kPage)) << "stored at once";
  }
  ASSERT_TRUE(held->Await());
  // The first 128 call-backs come although the allocation is still held, so they mean accepted and
  // not written.
  for (int i = 0; i < kWrites - 1; ++i) EXPECT_EQ(results[i].Wait(), 0);
  // Moves the test clock on, so that a call-back that merely waited for time to pass would show
  // itself here.
  clock_.Advance(std::chrono::milliseconds(5));
  EXPECT_FALSE(results[kWrites - 1].done()) << "129 are outstanding";

  uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
  AsyncResult synced;
  ASSERT_EQ(SyncFileAndConfirm(opened.file, nullptr, nullptr, 0, &lblocks, &nblocks, &mtime, &size,
                               AsyncResult::Callback, &synced),
            0);
  AsyncResult closed;
  // The close is requested while the sync and the writes are still pending, and both it and the
  // sync must finish correctly once the writes can go on.
  ASSERT_EQ(Close(opened.file, AsyncResult::Callback, &closed), 0);
  clock_.Advance(std::chrono::milliseconds(5));
  // Real time for other threads, on top of the test clock; a sync or close that did not wait would
  // have the chance to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(synced.done());
  EXPECT_EQ(log().Count(standin::FileCall(SyncFileAndConfirmProc)), 0u) << "writes are under way";
  EXPECT_FALSE(closed.done()) << "the close waits for the writes";

  held->Release();
  // The last call-back needs the clock to move after the release, so it is advanced in steps of a
  // millisecond until the call-back has come.
  EXPECT_TRUE(clock_.AdvanceUntil(std::chrono::milliseconds(1),
                                  [&] { return results[kWrites - 1].done(); }));
  EXPECT_EQ(results[kWrites - 1].Wait(), 0);
  EXPECT_EQ(synced.Wait(), 0);
  // 130 * 131072 = 17039360 bytes: 129 pages written behind a first page that was left out.
  EXPECT_EQ(size, (kWrites + 1) * kPage) << "the sync came after every write";
  EXPECT_EQ(closed.Wait(), 0);
  EXPECT_EQ(FreePages(), kPages);
  EXPECT_EQ(files().Attributes("/bucket/held").size(), (kWrites + 1) * kPage);

  // A waiting write leaves its buffer to the gateway, even when it is a page of the pool.
  const Opened again = OpenPath(fs_, "/bucket/held", O_RDWR);
  ASSERT_EQ(again.err, 0);
  std::vector<uint64_t> page = TakePages(1);
  Count waited{.err = 0, .bytes = 0};
  AsyncResult result;
  Write(again.file, reinterpret_cast<void*>(page[0]), kPage, 0, &waited.bytes, /*wait=*/true,
        AsyncResult::Callback, &result);
  EXPECT_EQ(result.Wait(), 0);
  EXPECT_EQ(waited.bytes, static_cast<int64_t>(kPage));
  EXPECT_EQ(CloseFile(again.file), 0);
  // 255 of the 256 are free, because a waiting write does not return the page. The test still owns
  // it and frees it itself below.
  EXPECT_EQ(FreePages(), kPages - 1);
  EXPECT_EQ(FreeSharedMemPages(1, page.data()), 0);
}

}  // namespace
}  // namespace vorn::fs
