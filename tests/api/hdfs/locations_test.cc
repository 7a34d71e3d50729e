/*
 * Checks the numbers that the C interface derives from a file's layout and size: the blocks that a
 * range touches, and sizes that must fit into 32 bits. Large files are imitated by extending an
 * empty one or by editing the server's reply, so no such amount of data is written. The last test
 * covers calls that need a Java VM and must fail in an orderly way without one.
 */
#include <string>
#include <vector>

#include "api/hdfs/hdfs_test.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::FileCall;

class LocationsTest : public HdfsTest {
 protected:
  // The number of blocks in the answer, each of which must name a host; -1 for a failure.
  int BlocksOf(const char* path, tOffset start, tOffset length) {
    char*** hosts = hdfsGetHosts(fs_, path, start, length);
    if (hosts == nullptr) return -1;
    int blocks = 0;
    // The list ends with a null pointer, and so the blocks are counted up to it.
    for (; hosts[blocks] != nullptr; ++blocks) EXPECT_NE(hosts[blocks][0], nullptr) << blocks;
    hdfsFreeHosts(hosts);
    return blocks;
  }
};

TEST_F(LocationsTest, EveryBlockThatTheRangeTouchesIsReported) {
  constexpr tOffset kChunk = 1048576;
  // Two and a half chunks, so three blocks, the last of them half full.
  files().MakeFile("/f", std::string(2 * kChunk + kChunk / 2, 'x'), {.chunk_size = kChunk});
  EXPECT_EQ(BlocksOf("/f", 0, 3 * kChunk), 3);
  EXPECT_EQ(BlocksOf("/f", kChunk - 1, 2), 2) << "an unaligned range across one boundary";
  // Starts on the last byte of the first block and ends on byte 2 * kChunk, the first of the
  // third, so all three are touched.
  EXPECT_EQ(BlocksOf("/f", kChunk - 1, kChunk + 2), 3);
  EXPECT_EQ(BlocksOf("/f", 2 * kChunk + 5, 100), 1);
  // A start exactly at the end of the file is refused, just like one far beyond it.
  for (const tOffset start : {2 * kChunk + kChunk / 2, 4 * kChunk}) {
    EXPECT_THAT(CCall([&] { return hdfsGetHosts(fs_, "/f", start, 1); }), FailsWith(EINVAL))
        << start;
  }
}

TEST_F(LocationsTest, SizesBeyondTwoGibibytesSaturate) {
  files().MakeFile("/huge");
  files().Truncate("/huge", tOffset{3} << 30);
  hdfsFile file = hdfsOpenFile(fs_, "/huge", O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(hdfsAvailable(fs_, file), 2147483647);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

TEST_F(LocationsTest, ANameContainerBeyondTwoGibibytesSaturates) {
  files().MakeFile("/f", "x");
  const auto blocks_of = [&](uint64_t blocks) {
    // The previous edit has to go first, so that just one block count applies to each call.
    faults().Clear();
    faults().Add(FileCall(fs::ContainerStatProc),
                 Fault().Edit<fs::ContainerStatResponse>(
                     [blocks](auto& reply) { reply.set_numblocks(blocks); }),
                 standin::kAlways);
    return hdfsGetNameContainerSizeBytes(fs_, "/f");
  };
  constexpr uint64_t kBlockBytes = 8192;
  EXPECT_EQ(blocks_of(3), 3 * kBlockBytes);
  // 262143 blocks make 2147475456 bytes, the last multiple of 8192 that fits. One block more is
  // 2147483648, one above the limit, and is held at 2147483647.
  EXPECT_EQ(blocks_of((uint64_t{1} << 31) / kBlockBytes - 1), 2147483648 - kBlockBytes);
  EXPECT_EQ(blocks_of((uint64_t{1} << 31) / kBlockBytes), 2147483647);
  // Cut to 32 bits, 4 GiB would turn into 0, and the 3 GiB below into -1073741824.
  EXPECT_EQ(blocks_of((uint64_t{1} << 32) / kBlockBytes), 2147483647) << "not 0";
  EXPECT_EQ(blocks_of((uint64_t{3} << 30) / kBlockBytes), 2147483647) << "not negative";
}

// Without a Java VM in the process, the calls that need one fail in order.
TEST_F(LocationsTest, CallsThatNeedAJavaVmFailWithTheInternalError) {
  constexpr int kNoJavaVm = 255;
  char* text = nullptr;
  errno = 0;
  EXPECT_EQ(hdfsConfGetStr("fs.vorn.hardmount", &text), kNoJavaVm);
  EXPECT_EQ(errno, kNoJavaVm);
  EXPECT_EQ(text, nullptr);
  // A value of its own, to show that a failed call leaves the caller's variable untouched.
  int32_t number = 17;
  EXPECT_EQ(hdfsConfGetInt("io.file.buffer.size", &number), kNoJavaVm);
  EXPECT_EQ(number, 17);
  EXPECT_THAT(CCall([] { return hadoopRzOptionsAlloc(); }), FailsWith(kNoJavaVm));
  EXPECT_THAT(CCall([] { return hdfsDisableDomainSocketSecurity(); }), FailsWith(kNoJavaVm));

  files().MakeFile("/f", "x");
  hdfsFile file = hdfsOpenFile(fs_, "/f", O_RDONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  char buffer[4];
  EXPECT_THAT(CCall([&] { return readDirect(fs_, file, buffer, 4); }), FailsWith(kNoJavaVm));
  EXPECT_THAT(CCall([&] { return hadoopReadZero(file, nullptr, 4); }), FailsWith(kNoJavaVm));
  // The refused calls must not harm the handle: it is still open for reading and closes normally.
  EXPECT_EQ(hdfsFileIsOpenForRead(file), 1);
  EXPECT_EQ(hdfsFileIsOpenForWrite(file), 0);
  EXPECT_EQ(hdfsCloseFile(fs_, file), 0);
}

}  // namespace
}  // namespace vorn::test
