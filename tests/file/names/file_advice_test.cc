/*
 * Checks which file ids and ranges AdviseFile reports to the servers for one range of a file. The
 * first 64 KiB lie under the file's own id and the rest under one id for each 256 MiB chunk, so a
 * range is cut at those borders and each offset counts from the start of its chunk. Advise returns
 * the logged requests in order as id, offset and length.
 */
#include "file/io/file_advice.h"

#include <tuple>

#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/names/file_opener.h"
#include "proto/fileserver.pb.h"
#include "support/cluster_test.h"

namespace vorn::fs {
namespace {

using standin::FileCall;
using test::StatusIs;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint64_t kHead = 64 << 10;
constexpr uint64_t kMiB = 1 << 20;

// A file of 700 MiB, whose third chunk of 256 MiB is a hole.
class FileAdviceTest : public test::ClusterTest {
 protected:
  using Sent = std::tuple<Fid, uint64_t, uint64_t>;

  FileAdviceTest() {
    // One byte at 1 MiB and one at 257 MiB bring the first two chunks into being. Truncating to
    // 700 MiB only lengthens the file, so nothing backs the range from 512 MiB on.
    files().Write("/f", kMiB, "x");
    files().Write("/f", 257 * kMiB, "x");
    files().Truncate("/f", 700 * kMiB);
    chunks_ = files().Chunks("/f");
  }

  std::vector<Sent> Advise(const FileAdvice& advice) {
    const InodeRef inode = *client().Attached<FileOpener>().Open("/f");
    log().Clear();
    EXPECT_OK(AdviseFile(*inode, advice));
    std::vector<Sent> sent;
    for (const auto& request : log().Messages<AdviseFileRequest>(FileCall(AdviseFileProc))) {
      sent.emplace_back(Fid::From(request.fid()), request.offset(), request.length());
    }
    return sent;
  }

  // Members are initialised before the constructor's body runs, so "/f" exists when that body
  // writes to it.
  const Fid file_ = files().MakeFile("/f");
  std::map<uint64_t, Fid> chunks_;
};

TEST_F(FileAdviceTest, EachFileIdOfTheRangeIsToldOnceWhateverItAnswers) {
  faults().Add(FileCall(AdviseFileProc), standin::Fault().Answer(EAGAIN), standin::kAlways);
  // The 300 MiB split into 64 KiB under the file's id, the rest of the first chunk and 300 - 256 =
  // 44 MiB of the second. EAGAIN must not cause a second send.
  EXPECT_THAT(Advise({ADVISE_FILE_WILLNEED, 0, 300 * kMiB}),
              ElementsAre(Sent{file_, 0, kHead}, Sent{chunks_[0], kHead, 256 * kMiB - kHead},
                          Sent{chunks_[1], 0, 44 * kMiB}));
}

TEST_F(FileAdviceTest, TheRangeEndsWithTheFileAndSkipsItsHoles) {
  // A length of 0 means up to the end, and the largest length is cut there too. From 500 MiB that
  // leaves 500 - 256 = 244 MiB into the second chunk and 12 MiB to its end; the hole after it gets
  // no request.
  for (const uint64_t length : {uint64_t{0}, UINT64_MAX}) {
    EXPECT_THAT(Advise({ADVISE_FILE_DONTNEED, 500 * kMiB, length}),
                ElementsAre(Sent{chunks_[1], 244 * kMiB, 12 * kMiB}));
  }
  EXPECT_THAT(Advise({ADVISE_FILE_DONTNEED, 700 * kMiB, 1}), IsEmpty());
  EXPECT_THAT(Advise({.type = ADVISE_FILE_WILLNEED, .offset = 5, .whole_file_id = true}),
              ElementsAre(Sent{file_, 5, 700 * kMiB - 5}));
}

TEST_F(FileAdviceTest, AChunkMapFailureEndsTheAdviceAndOnlyTheCallBackFormReportsIt) {
  const InodeRef inode = *client().Attached<FileOpener>().Open("/f");
  faults().Add(FileCall(GetFidMapProc), standin::Fault().Answer(ENOSYS), standin::kAlways);
  const FileAdvice advice = {ADVISE_FILE_WILLNEED, 0, 300 * kMiB};
  log().Clear();
  EXPECT_OK(AdviseFile(*inode, advice));
  EXPECT_THAT(RunOperation({.pool = "test", .queue = QueueOf(file_)},
                           [&] { return AdviseFile(*inode, advice); }),
              StatusIs(ENOSYS));
  // The first 64 KiB lie under the file's own id, so each form told that much before it stopped.
  EXPECT_EQ(log().Count(FileCall(AdviseFileProc)), 2u);
}

}  // namespace
}  // namespace vorn::fs
