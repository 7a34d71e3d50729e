#include <atomic>
#include <climits>
#include <cstddef>
#include <map>
#include <thread>
#include <vector>

#include "api/hdfs/hdfs_test.h"
#include "proto/fileserver.pb.h"
#include "support/data_path_test.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::FileCall;

// Callers are compiled against this layout.
static_assert(sizeof(hdfsFileInfo) == 80);
// The offsets are checked as well as the size, since swapping two fields of equal width would
// leave the size at 80 and still break callers.
static_assert(offsetof(hdfsFileInfo, mKind) == 0 && offsetof(hdfsFileInfo, mName) == 8);
static_assert(offsetof(hdfsFileInfo, mLastMod) == 16 && offsetof(hdfsFileInfo, mSize) == 24);
static_assert(offsetof(hdfsFileInfo, mReplication) == 32);
static_assert(offsetof(hdfsFileInfo, mBlockSize) == 40 && offsetof(hdfsFileInfo, mOwner) == 48);
static_assert(offsetof(hdfsFileInfo, mGroup) == 56 && offsetof(hdfsFileInfo, mPermissions) == 64);
static_assert(offsetof(hdfsFileInfo, mLastAccess) == 72);

constexpr tSize kBlock = 1048576;

class DataTest : public HdfsTest {};

TEST_F(DataTest, TwentyMebibytesInOddPiecesComeBackByReadAndPread) {
  const std::string contents = SampleBytes(20 * kBlock);
  hdfsFile out = hdfsOpenFile(fs_, "/data/big", O_WRONLY, 0, 0, kBlock);
  ASSERT_NE(out, nullptr);
  // The sizes run 7, 21, 63 and so on up to 137781, then wrap: 413343 % 200003 = 13337. They never
  // become 0, as 200003 shares no factor with 3 or 7. The position must advance before the next
  // size is computed, or it would move by a size not yet written.
  for (size_t at = 0, piece = 7; at < contents.size(); at += piece, piece = piece * 3 % 200003) {
    const auto length = static_cast<tSize>(std::min(piece, contents.size() - at));
    ASSERT_EQ(hdfsWrite(fs_, out, contents.data() + at, length), length) << at;
  }
  ASSERT_EQ(hdfsCloseFile(fs_, out), 0);
  EXPECT_TRUE(files().Contents("/data/big") == contents);

  hdfsFileInfo* info = hdfsGetPathInfo(fs_, "/data/big");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mKind, kObjectKindFile);
  EXPECT_STREQ(info->mName, "/data/big");
  EXPECT_EQ(info->mSize, 20 * kBlock);
  EXPECT_EQ(info->mBlockSize, kBlock);
  EXPECT_EQ(info->mPermissions, 0755);
  EXPECT_NE(info->mOwner, nullptr);
  EXPECT_NE(info->mGroup, nullptr);
  hdfsFreeFileInfo(info, 1);

  hdfsFile in = hdfsOpenFile(fs_, "/data/big", O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr);
  std::string back(contents.size(), '?');
  for (size_t at = 0, piece = 5; at < back.size(); piece = piece * 7 % 300007) {
    const tSize got = hdfsRead(fs_, in, back.data() + at, static_cast<tSize>(piece));
    ASSERT_GT(got, 0) << at;
    // Advances by what was returned, not by what was asked, so a short read leaves no gap in the
    // comparison.
    at += got;
  }
  EXPECT_TRUE(back == contents);
  // At the end a read gives 0, which callers must be able to tell from the -1 of a failure.
  EXPECT_EQ(hdfsRead(fs_, in, back.data(), 10), 0);
  EXPECT_EQ(hdfsTell(fs_, in), 20 * kBlock);

  // The first three offsets lie just before a multiple of 65536, so each read of 196608 bytes
  // crosses several such boundaries. The last one has 300 bytes left in the file and has to come
  // back short.
  for (const tOffset offset : {tOffset{65536 - 100}, tOffset{kBlock - 1}, tOffset{7 * kBlock - 9},
                               tOffset{20 * kBlock - 300}}) {
    std::string piece(3 * 65536, '?');
    const tSize got = hdfsPread(fs_, in, offset, piece.data(), static_cast<tSize>(piece.size()));
    ASSERT_GT(got, 0);
    EXPECT_TRUE(piece.substr(0, got) == contents.substr(offset, got)) << offset;
  }
  EXPECT_EQ(hdfsTell(fs_, in), 20 * kBlock) << "a positioned read moves nothing";
  // The position is at the end here, yet the answer is the size of the whole file, not the bytes
  // that remain.
  EXPECT_EQ(hdfsAvailable(fs_, in), 20 * kBlock);
  ASSERT_EQ(hdfsCloseFile(fs_, in), 0);
}

TEST_F(DataTest, WritingOpensAppendOrTruncateAndCheckTheBlockSize) {
  ASSERT_EQ(WriteFile("/f", std::string(1000, 'x')), 0);

  hdfsFile append = hdfsOpenFile(fs_, "/f", O_WRONLY | O_APPEND, 0, 0, 0);
  ASSERT_NE(append, nullptr);
  // An append handle starts at the old end, so the 4 bytes written next make 1004.
  EXPECT_EQ(hdfsTell(fs_, append), 1000);
  EXPECT_EQ(hdfsWrite(fs_, append, "tail", 4), 4);
  EXPECT_EQ(hdfsCloseFile(fs_, append), 0);
  EXPECT_EQ(files().Contents("/f")->size(), 1004u);

  // Without O_APPEND the open for writing itself empties the file, even if nothing is written
  // before the close.
  hdfsFile truncating = hdfsOpenFile(fs_, "/f", O_WRONLY, 0, 0, 0);
  ASSERT_NE(truncating, nullptr);
  EXPECT_EQ(hdfsCloseFile(fs_, truncating), 0);
  EXPECT_EQ(files().Contents("/f"), "");

  // The block size has to be refused before the file is created, which is why /g must not exist
  // afterwards.
  EXPECT_THAT(CCall([&] { return hdfsOpenFile(fs_, "/g", O_WRONLY, 0, 0, 65535); }),
              FailsWith(EINVAL));
  EXPECT_FALSE(files().Exists("/g"));
}

TEST_F(DataTest, AnOpenWithAnUnknownAccessModeOpensNothing) {
  files().MakeFile("/f", "kept");
  log().Clear();
  // Each of these values has both low bits set, which matches none of O_RDONLY (0), O_WRONLY (1)
  // and O_RDWR (2).
  for (const int flags : {3, 3 | O_APPEND, -1, INT_MAX}) {
    EXPECT_THAT(CCall([&] { return hdfsOpenFile(fs_, "/f", flags, 0, 0, 0); }), FailsWith(EINVAL))
        << flags;
    EXPECT_THAT(CCall([&] { return hdfsOpenFile(fs_, "/new", flags, 0, 0, 0); }), FailsWith(EINVAL))
        << flags;
  }
  // The refusal happens in the client: no request reaches the file server, so nothing can be
  // truncated or created on the way.
  EXPECT_EQ(log().Count(FileCall()), 0u);
  EXPECT_EQ(files().Contents("/f"), "kept");
  EXPECT_FALSE(files().Exists("/new"));

  // A valid mode combined with O_APPEND still opens the same file and keeps its contents.
  hdfsFile both = hdfsOpenFile(fs_, "/f", O_RDWR | O_APPEND, 0, 0, 0);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(hdfsCloseFile(fs_, both), 0);
  EXPECT_EQ(files().Contents("/f"), "kept");
}

TEST_F(DataTest, AFailedFillLeavesThePositionForARetry) {
  const std::string contents = SampleBytes(3 * kBlock);
  files().MakeFile("/f", contents);
  hdfsFile in = hdfsOpenFile(fs_, "/f", O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr);
  std::string piece(1000, '?');
  ASSERT_EQ(hdfsRead(fs_, in, piece.data(), 1000), 1000);

  for (const uint16_t read : {fs::FileReadProc, fs::FileReadMCProc}) {
    faults().Add(FileCall(read), Fault().Answer(EIO), standin::kAlways);
  }
  std::string big(2 * kBlock, '?');
  EXPECT_THAT(CCall([&] { return hdfsRead(fs_, in, big.data(), static_cast<tSize>(big.size())); }),
              FailsWith(EIO));
  // The failed read gives no partial count and leaves the position at 1000, so the retry below
  // must return bytes 1000 to 1999, with nothing skipped.
  EXPECT_EQ(hdfsTell(fs_, in), 1000);

  faults().Clear();
  ASSERT_EQ(hdfsRead(fs_, in, piece.data(), 1000), 1000);
  EXPECT_TRUE(piece == contents.substr(1000, 1000));
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

TEST_F(DataTest, AFlushThatFailsBeforeTheSecondAttemptIsAnErrorNotTheEnd) {
  hdfsFile file = hdfsOpenFile(fs_, "/f", O_RDWR, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  const std::string pending = SampleBytes(1000);
  // This succeeds because the bytes are only held in the client. The faults are added afterwards,
  // so the first call that has to flush them meets the error.
  ASSERT_EQ(hdfsWrite(fs_, file, pending.data(), 1000), 1000);
  ASSERT_EQ(hdfsSeek(fs_, file, 0), 0);

  for (const uint16_t write : {fs::FileWriteProc, fs::FileWriteMCProc}) {
    faults().Add(FileCall(write), Fault().Answer(ENOSPC), standin::kAlways);
  }
  std::string piece(100, '?');
  // The read must flush the pending bytes first. If it ignored the failure, it would find an empty
  // file on the server and return 0, which a caller takes for the end.
  EXPECT_THAT(CCall([&] { return hdfsRead(fs_, file, piece.data(), 100); }), FailsWith(ENOSPC));
  EXPECT_EQ(hdfsTell(fs_, file), 0);
  EXPECT_THAT(CCall([&] { return hdfsPread(fs_, file, 10, piece.data(), 100); }),
              FailsWith(ENOSPC));

  // The bytes that could not be written are lost, and that stays known.
  faults().Clear();
  // No fault is left on the server, so this error can only come from what the handle remembers.
  // The close reports it too.
  EXPECT_THAT(CCall([&] { return hdfsRead(fs_, file, piece.data(), 100); }), FailsWith(ENOSPC));
  EXPECT_THAT(CCall([&] { return hdfsCloseFile(fs_, file); }), FailsWith(ENOSPC));
}

TEST_F(DataTest, ThreadsSharingOneFileTakeDistinctPositions) {
  constexpr int kThreads = 4, kPieces = 200, kPiece = 1000;
  hdfsFile out = hdfsOpenFile(fs_, "/shared", O_WRONLY, 0, 0, 0);
  ASSERT_NE(out, nullptr);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Each thread writes its own letter, so a piece that was torn or overwritten by another
      // thread shows up as mixed letters.
      const std::string piece(kPiece, static_cast<char>('a' + t));
      for (int i = 0; i < kPieces; ++i) hdfsWrite(fs_, out, piece.data(), kPiece);
    });
  }
  for (std::thread& writer : writers) writer.join();
  ASSERT_EQ(hdfsCloseFile(fs_, out), 0);

  const std::string written = files().Contents("/shared").value_or("");
  // The threads don't check their writes; a lost or overlapping one shows here, where 4 * 200 *
  // 1000 = 800000 bytes are due.
  ASSERT_EQ(written.size(), size_t{kThreads * kPieces * kPiece});
  std::map<char, int> pieces;
  for (size_t at = 0; at < written.size(); at += kPiece) {
    ASSERT_EQ(written.substr(at, kPiece), std::string(kPiece, written[at])) << at;
    ++pieces[written[at]];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(pieces[static_cast<char>('a' + t)], kPieces);

  hdfsFile in = hdfsOpenFile(fs_, "/shared", O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr);
  std::vector<std::thread> readers;
  std::atomic<size_t> total = 0;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      std::string piece(kPiece, '?');
      // Each reader goes on until it gets 0 or an error. Two readers given the same position would
      // push the total above 800000, and a skipped range would leave it below.
      for (tSize got; (got = hdfsRead(fs_, in, piece.data(), kPiece)) > 0;) total += got;
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(total, written.size()) << "every byte is read once";
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
}

}  // namespace
}  // namespace vorn::test
