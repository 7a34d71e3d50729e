/*
 * Checks page reads, page writes and opens by file id through the Java natives. The fixture fills
 * files with a known pattern, Java does the calls and compares what it gets, and the tests then
 * look at the requests logged, the bytes stored or the trace lines printed.
 */
#include <string>

#include "api/jni/java_test.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using standin::Fault;
using standin::FileCall;
using testing::ContainsRegex;
using testing::ElementsAre;
using testing::Pair;
using testing::StartsWith;

// The period of 251 does not divide the page size of 8192, so neighbouring pages differ: the
// second page starts with 8192 % 251 = 160, not 0. A page delivered in the wrong place is
// therefore noticed.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

class DataNatives : public JavaTest {
 protected:
  DataNatives() {
    // 40000 bytes are four whole pages and a last one of 7232 bytes, which gives the reads a
    // partial page at the end.
    files().MakeFile("/d/long", Pattern(40000));
    files().MakeFile("/d/pages65", Pattern(65 * 8192));
    files().MakeFile("/d/one", Pattern(8192));
  }

  standin::FileView& files() { return cluster_.files(); }

  // Offset and length of each read that reached a server, in order.
  std::vector<std::pair<uint64_t, uint32_t>> Reads() {
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    for (const standin::Request& request : cluster_.log().Requests(FileCall())) {
      // A read may go out as either procedure, and both carry the same request message.
      if (request.procedure != fs::FileReadProc && request.procedure != fs::FileReadMCProc)
        continue;
      const auto read = request.As<fs::ReadFileRequest>();
      reads.emplace_back(read.offset(), read.length());
    }
    return reads;
  }
};

TEST_F(DataNatives, ReadRunsOfPagesThatFollowEachOther) {
  EXPECT_TRUE(RunJava("DataChecks.reads"));
  const auto reads = Reads();
  // The range below takes two elements, so a shorter list has to stop the test here.
  ASSERT_GE(reads.size(), 2u);
  // Pages 0 and 1 follow each other and become one read of 16384 bytes. The next starts at 24576,
  // which is page 3, so the gap at page 2 splits the run.
  EXPECT_THAT(std::vector(reads.begin(), reads.begin() + 2),
              ElementsAre(Pair(0, 16384), Pair(24576, 8192)));
}

TEST_F(DataNatives, ReadOpensAFileByItsParentAndName) {
  EXPECT_TRUE(RunJava("DataChecks.readByName", {files().Find("/d")->ToString()}));
}

TEST_F(DataNatives, OpenByFileId) {
  EXPECT_TRUE(RunJava("DataChecks.openByFid",
                      {files().Find("/d")->ToString(), files().Find("/d/one")->ToString()}));
}

TEST_F(DataNatives, AFailedReadIsReportedAsSuch) {
  // Both read procedures get the fault, since the failure must be met whichever one is used.
  cluster_.faults().Add(FileCall(fs::FileReadProc), Fault().Answer(EIO));
  cluster_.faults().Add(FileCall(fs::FileReadMCProc), Fault().Answer(EIO));
  EXPECT_TRUE(RunJava("DataChecks.failedRead"));
}

TEST_F(DataNatives, WriteRunsOfWholePages) {
  EXPECT_TRUE(RunJava("DataChecks.writes"));
  // The file is 16394 bytes long, two pages and 10 bytes. Its first 100 bytes are zero, and the
  // rest must be the pattern counted from the start of the file, not from byte 100.
  EXPECT_EQ(files().Contents("/d/w"), std::string(100, '\0') + Pattern(16394).substr(100));
}

TEST_F(DataNatives, RefusePagesOutsideTheirBuffers) {
  EXPECT_TRUE(RunJava("DataChecks.refusals"));
  // The refusal has to come before any request: not one read may have been sent.
  EXPECT_TRUE(Reads().empty());
}

// The entry line comes first, also for a call that its handle ends at once. An open with the
// caller's sizes writes single entries.
TEST_F(DataNatives, TracedCallsWriteTheirLinesAsSplitMessages) {
  // The ids are looked up beforehand because they are both arguments and part of the expected
  // lines.
  const std::string parent = files().Find("/d")->ToString();
  const std::string one = files().Find("/d/one")->ToString();
  ASSERT_TRUE(RunJava("DataChecks.tracedCalls", {parent, one}));
  // The list must match in full and in order, so an extra or missing line fails. The last entry is
  // compared only up to its inode, which is not known here.
  EXPECT_THAT(
      SplitMessages(),
      ElementsAre(" -- Enter JNI readRPC -- for openFid2 ",
                  " -- Exit JNI readRPC -- for openFid2, Invalid inode",
                  " -- Enter JNI readRPC -- /d/long ", " -- Exit JNI readRPC -- /d/long NULL page",
                  " -- Enter JNI closeFile -- /d/long", " -- Exit JNI closeFile -- /d/long",
                  " -- Enter JNI openFid -- parent fid = " + parent + ", file = one, numIps = 0",
                  StartsWith("-- Exit JNI openFid -- parent fid " + parent +
                             ", file one, numIps 0, inode ")))
      << output_;
  EXPECT_THAT(output_, ContainsRegex("DEBUG JniCommon [^ ]+ Thread: [0-9]+ -- Exit JNI "
                                     "openFidWithParams -- " +
                                     one + ", inode "));
}

}  // namespace
}  // namespace vorn::test
