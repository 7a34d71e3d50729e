#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/gateway/open_file_handle.h"
#include "client/vor_client.h"
#include "file/inode/inode_tab.h"
#include "gateway_test.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "support/cluster_test.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::AsyncResult;

constexpr uint64_t kChunk = 65536;
constexpr uint64_t kPage = 128 * 1024;
constexpr uint64_t kUnset = 12345;

struct Synced {
  int err = 0;
  uint64_t lblocks = kUnset, nblocks = kUnset, mtime = kUnset, size = kUnset;
};

uint64_t Millis(const FileTimeMsg& time) { return uint64_t{time.sec()} * 1000 + time.husec() / 10; }

class GatewaySyncTest : public test::GatewayTest {
 protected:
  // With `pool_pages`, a shared region with that many large pages behind the client's own.
  explicit GatewaySyncTest(int pool_pages = 0) { ConnectGateway(pool_pages); }

  // A file of `chunks` full chunks.
  Fid MakeChunkedFile(const std::string& path, uint64_t chunks) {
    const Fid fid = files().MakeFile(path, "", {.chunk_size = kChunk});
    files().Write(path, 0, std::string(chunks * kChunk, 'c'));
    return fid;
  }

  void Start(uint64_t handle, Fid* fid, Synced* out, AsyncResult* done, Fid* parent = nullptr,
             int64_t verify_blocks = 0) {
    ASSERT_EQ(SyncFileAndConfirm(handle, fid, parent, verify_blocks, &out->lblocks, &out->nblocks,
                                 &out->mtime, &out->size, AsyncResult::Callback, done),
              0);
  }

  Synced Sync(Fid fid, Fid* parent = nullptr, int64_t verify_blocks = 0) {
    Synced out;
    AsyncResult done;
    Start(fs_, &fid, &out, &done, parent, verify_blocks);
    out.err = done.Wait();
    return out;
  }

  std::vector<SyncFileAndConfirmRequest> Sent() {
    return log().Messages<SyncFileAndConfirmRequest>(FileCall(SyncFileAndConfirmProc));
  }

  uint64_t OpenFile(const std::string& path) {
    uint64_t file = 0;
    AsyncResult opened;
    EXPECT_EQ(Open(fs_, path.c_str(), O_RDWR, 0, &file, AsyncResult::Callback, &opened), 0);
    EXPECT_EQ(opened.Wait(), 0);
    return file;
  }

  int CloseFile(uint64_t file) {
    AsyncResult closed;
    EXPECT_EQ(Close(file, AsyncResult::Callback, &closed), 0);
    return closed.Wait();
  }

  // Posted unless `wait`; the call-back's error.
  int WriteAt(uint64_t file, void* bytes, size_t len, int64_t offset, bool wait) {
    int64_t written = -7;
    AsyncResult result;
    Write(file, bytes, len, offset, &written, wait, AsyncResult::Callback, &result);
    const int err = result.Wait();
    EXPECT_EQ(written, static_cast<int64_t>(len));
    return err;
  }

  Fid FidOf(const std::string& path) { return *files().Find(path); }
};

TEST_F(GatewaySyncTest, FourChunksAtATimeAndThePrimaryLast) {
  const Fid fid = MakeChunkedFile("/bucket/ten", 10);
  const auto held = faults().Hold(FileCall(SyncFileAndConfirmProc), 10);
  Synced out;
  AsyncResult done;
  Fid asked = fid;
  Start(fs_, &asked, &out, &done);

  // Chunks 1 to 9 go out four at a time; chunk 0 lies in the primary file id.
  for (size_t answered = 0; answered < 9; ++answered) {
    const size_t arrived = std::min<size_t>(9, 4 + answered);
    ASSERT_TRUE(log().Await(FileCall(SyncFileAndConfirmProc), arrived));
    ASSERT_TRUE(held->Await(arrived - answered));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(held->size(), arrived - answered) << "at most four at the server";
    EXPECT_EQ(log().Count(FileCall(SyncFileAndConfirmProc)), arrived) << "the primary waits";
    ASSERT_TRUE(held->ReleaseOne());
  }
  ASSERT_TRUE(held->Await(1));
  held->Release();
  ASSERT_EQ(done.Wait(), 0);

  const std::vector<SyncFileAndConfirmRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(Fid::From(sent.back().fid()), fid);
  for (size_t i = 0; i + 1 < sent.size(); ++i) {
    EXPECT_NE(Fid::From(sent[i].fid()), fid);
    EXPECT_TRUE(sent[i].needattr());
    EXPECT_FALSE(sent[i].has_verify()) << "only the primary request asks to verify";
  }
  EXPECT_FALSE(sent.back().verify());
  EXPECT_FALSE(sent.back().has_verifyblocks());

  // The chunks' sizes add up; the primary's own size counts only where no chunk reported one.
  EXPECT_EQ(out.size, 9 * kChunk);
  const AttrMsg stored = files().Attributes("/bucket/ten");
  EXPECT_EQ(out.lblocks, stored.lblocks());
  EXPECT_EQ(out.nblocks, stored.nblocks());
  EXPECT_EQ(out.mtime, Millis(stored.mtime()));
  EXPECT_TRUE(files().IsSynced("/bucket/ten"));
}

TEST_F(GatewaySyncTest, AskingToVerifySendsOnlyThePrimaryRequest) {
  const Fid fid = MakeChunkedFile("/bucket/verified", 4);
  Fid parent = *files().Find("/bucket");
  const Synced out = Sync(fid, &parent, 5);
  ASSERT_EQ(out.err, 0);
  const std::vector<SyncFileAndConfirmRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Fid::From(sent[0].fid()), fid);
  EXPECT_EQ(sent[0].verifyblocks(), 5u);
  EXPECT_TRUE(sent[0].verify());
  EXPECT_EQ(Fid::From(sent[0].verifyparent()), parent);
  EXPECT_TRUE(sent[0].needattr());
  EXPECT_TRUE(sent[0].has_creds());
  EXPECT_EQ(out.size, 4 * kChunk) << "no chunk reported a size";
}

TEST_F(GatewaySyncTest, OneRequestWhereThereIsNothingButThePrimary) {
  const Fid small = files().MakeFile("/bucket/small", "tiny");
  const Synced one = Sync(small);
  ASSERT_EQ(one.err, 0);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Fid::From(Sent()[0].fid()), small);
  EXPECT_EQ(one.size, 4u);
  EXPECT_EQ(client().Attached<InodeTab>().Lookup(small), 0u) << "the sync's open is released";

  // A file id that does not open as a file is confirmed all the same, with that one request, and
  // its error is the server's.
  const Fid directory = FidOf("/bucket");
  EXPECT_EQ(Sync(directory).err, 0);
  EXPECT_EQ(Fid::From(Sent().back().fid()), directory);
  const Fid gone{small.cid, 9999, 1};
  EXPECT_EQ(Sync(gone).err, ESTALE);
  const size_t sent = Sent().size();
  EXPECT_EQ(Fid::From(Sent().back().fid()), gone);

  // No file id and no open file.
  Synced out;
  EXPECT_EQ(Sync(Fid{0, 5, 6}).err, EINVAL);
  AsyncResult without;
  Start(0, nullptr, &out, &without);
  EXPECT_EQ(without.Wait(), EINVAL);
  EXPECT_EQ(Sent().size(), sent);
  EXPECT_EQ(out.size, kUnset);
}

TEST_F(GatewaySyncTest, HolesAndVanishedChunksAreSkipped) {
  const Fid fid = files().MakeFile("/bucket/sparse", "", {.chunk_size = kChunk});
  files().Write("/bucket/sparse", 3 * kChunk, std::string(kChunk, 'x'));
  files().Write("/bucket/sparse", 5 * kChunk, std::string(100, 'y'));
  faults().Add(FileCall(SyncFileAndConfirmProc), Fault().Answer(ENOENT));

  const Synced out = Sync(fid);
  ASSERT_EQ(out.err, 0);
  const std::vector<SyncFileAndConfirmRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 3u) << "chunks 3 and 5, then the primary; never container 0";
  for (const SyncFileAndConfirmRequest& request : sent) EXPECT_NE(request.fid().cid(), 0u);
  EXPECT_EQ(Fid::From(sent.back().fid()), fid) << "sent although a chunk answered ENOENT";
}

TEST_F(GatewaySyncTest, AFailedChunkStopsTheConfirmation) {
  for (const int error : {EIO, EROFS}) {
    log().Clear();
    const std::string path = "/bucket/failing" + std::to_string(error);
    const Fid fid = MakeChunkedFile(path, 6);
    faults().Add(FileCall(SyncFileAndConfirmProc), Fault().Answer(error), standin::kAlways);
    EXPECT_EQ(Sync(fid).err, error);
    faults().Clear();
    for (const SyncFileAndConfirmRequest& request : Sent()) {
      EXPECT_NE(Fid::From(request.fid()), fid) << "the primary was confirmed";
    }
  }
}

TEST_F(GatewaySyncTest, ThePrimaryRequestDecides) {
  const Fid fid = MakeChunkedFile("/bucket/primary", 3);
  faults().Add(
      FileCall(SyncFileAndConfirmProc).Where<SyncFileAndConfirmRequest>([fid](const auto& request) {
        return Fid::From(request.fid()) == fid;
      }),
      Fault().Answer(ENOENT));
  EXPECT_EQ(Sync(fid).err, ENOENT);
}

TEST_F(GatewaySyncTest, AFailedWriteOrFlushIsNotConfirmed) {
  // A posted write is answered at once; its failure reaches the gateway through the sync.
  files().MakeFile("/bucket/posted");
  const uint64_t posted = OpenFile("/bucket/posted");
  GatewayFile::From(posted)->writes().Begin();
  GatewayFile::From(posted)->writes().End(Status(EIO));
  Synced out;
  AsyncResult failed;
  Start(posted, nullptr, &out, &failed);
  EXPECT_EQ(failed.Wait(), EIO);
  EXPECT_EQ(out.size, kUnset);
  EXPECT_EQ(CloseFile(posted), 0);

  // A write that the servers refuse fails the flush, which fails the sync.
  files().MakeFile("/bucket/buffered");
  const uint64_t buffered = OpenFile("/bucket/buffered");
  faults().Add(FileCall(FileWriteMCProc), Fault().Answer(ENOSPC), standin::kAlways);
  std::string data(1000, 'b');
  ASSERT_EQ(WriteAt(buffered, data.data(), data.size(), 0, /*wait=*/true), 0) << "buffered";
  AsyncResult flush_failed;
  Start(buffered, nullptr, &out, &flush_failed);
  EXPECT_EQ(flush_failed.Wait(), ENOSPC);
  EXPECT_EQ(log().Count(FileCall(SyncFileAndConfirmProc)), 0u);
  faults().Clear();
  EXPECT_EQ(CloseFile(buffered), ENOSPC);
}

class GatewaySyncPostedTest : public GatewaySyncTest {
 protected:
  static constexpr int kPages = 8;
  GatewaySyncPostedTest() : GatewaySyncTest(kPages) {}
};

TEST_F(GatewaySyncPostedTest, TheSyncWaitsForThePostedWritesAndTheirBuffers) {
  files().MakeFile("/bucket/open", "", {.chunk_size = kPage});
  const uint64_t file = OpenFile("/bucket/open");
  std::vector<uint64_t> pages(kPages);
  int got = 0;
  AsyncResult taken;
  GetSharedMemPages(kPages, pages.data(), &got, AsyncResult::Callback, &taken);
  ASSERT_EQ(taken.Wait(), 0);

  // The writes beyond the first 64 KiB wait for their chunks' file ids.
  const auto held = faults().Hold(FileCall(AllocateFidProc));
  std::string expected;
  for (int i = 0; i < kPages; ++i) {
    auto* page = reinterpret_cast<char*>(pages[i]);
    std::memset(page, 'a' + i, kPage);
    expected.append(page, kPage);
    EXPECT_EQ(WriteAt(file, page, kPage, static_cast<int64_t>(i * kPage), /*wait=*/false), 0);
  }
  ASSERT_TRUE(held->Await());

  Synced out;
  AsyncResult done;
  Start(file, nullptr, &out, &done);
  clock_.Advance(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.done());
  EXPECT_EQ(log().Count(FileCall(SyncFileAndConfirmProc)), 0u) << "writes are under way";

  held->Release();
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_TRUE(files().Contents("/bucket/open") == expected) << "the buffers went first";
  EXPECT_TRUE(files().IsSynced("/bucket/open"));
  const std::vector<SyncFileAndConfirmRequest> sent = Sent();
  ASSERT_EQ(sent.size(), static_cast<size_t>(kPages));
  EXPECT_EQ(Fid::From(sent.back().fid()), FidOf("/bucket/open"));
  EXPECT_EQ(out.size, (kPages - 1) * kPage) << "chunk 0 is the primary's";
  EXPECT_EQ(CloseFile(file), 0);
}

TEST_F(GatewaySyncPostedTest, APostedWriteThatFailedFailsTheSync) {
  files().MakeFile("/bucket/beyond");
  const uint64_t file = OpenFile("/bucket/beyond");
  uint64_t page = 0;
  int got = 0;
  AsyncResult taken;
  GetSharedMemPages(1, &page, &got, AsyncResult::Callback, &taken);
  ASSERT_EQ(taken.Wait(), 0);

  // Beyond the largest file: the gateway hears of success, and the write fails afterwards.
  constexpr int64_t kBeyond = int64_t{1} << 62;
  EXPECT_EQ(WriteAt(file, reinterpret_cast<void*>(page), kPage, kBeyond, /*wait=*/false), 0);
  Synced out;
  AsyncResult done;
  Start(file, nullptr, &out, &done);
  EXPECT_EQ(done.Wait(), EINVAL) << "the server would not give the chunk an id";
  EXPECT_EQ(log().Count(FileCall(SyncFileAndConfirmProc)), 0u);
  EXPECT_EQ(out.size, kUnset);
  CloseFile(file);
}

}  // namespace
}  // namespace vorn::fs
