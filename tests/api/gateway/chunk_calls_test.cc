/*
 * Fetches the file ids of a file's chunks and gives advice on a range of a file, checking both
 * what the caller receives and which request was sent. The fixture makes one file, and Fetch turns
 * the asynchronous lookup into a plain call that also guards the end of the output array. Each
 * test plants its fault last, after its checks of successful calls.
 */
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "gateway_test.h"
#include "proto/fileserver.pb.h"
#include "support/async_result.h"
#include "vorn/gateway.h"

namespace vorn::fs {
namespace {

using test::AsyncResult;

constexpr uint64_t kChunk = 64 * 1024;

class GatewayChunkCallsTest : public test::ConnectedGatewayTest {
 protected:
  // The size is 3 * 65536 + 10 = 196618 bytes, so the data spans chunks 0 to 3 and the last one
  // holds 10 bytes.
  GatewayChunkCallsTest() {
    file_ = files().MakeFile("/bucket/chunks", std::string(3 * kChunk + 10, 'c'),
                             {.chunk_size = kChunk});
  }

  struct Fetched {
    int err;
    std::vector<Fid> out;
    bool flag = false;
  };

  // The array gets one entry more than asked for, and all start as {7, 7, 7}. The extra one must
  // still hold that value afterwards and is then removed, so `out` has exactly `count` entries. It
  // also gives a count of 0 a valid pointer.
  Fetched Fetch(uint64_t start, uint32_t count) {
    const Fid unset = {7, 7, 7};
    Fetched fetched{.err = 0, .out = std::vector<Fid>(count + 1, unset)};
    Fid fid = file_;
    AsyncResult result;
    FetchFids(fs_, &fid, start, count, fetched.out.data(), &fetched.flag, AsyncResult::Callback,
              &result);
    fetched.err = result.Wait();
    EXPECT_EQ(fetched.out.back(), unset) << "nothing beyond the count is written";
    fetched.out.pop_back();
    return fetched;
  }

  Fid file_;
};

TEST_F(GatewayChunkCallsTest, FetchesTheFileIdsOfAnyNumberOfChunks) {
  const std::map<uint64_t, Fid> chunks = files().Chunks("/bucket/chunks");
  ASSERT_FALSE(chunks.empty());

  // Far more than the file has. Entries past its end must become a zero Fid, which differs from
  // the {7, 7, 7} they started with, so they were really written.
  const Fetched many = Fetch(0, 70);
  ASSERT_EQ(many.err, 0);
  for (uint64_t i = 0; i < 70; ++i) {
    const auto chunk = chunks.find(i);
    EXPECT_EQ(many.out[i], chunk != chunks.end() ? chunk->second : Fid{}) << i;
  }
  EXPECT_TRUE(many.flag) << "the reply says the file ends there";
  const auto sent = log().Messages<GetFidMapRequest>(standin::FileCall(GetFidMapProc));
  // All 70 ids are asked for in a single request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].nchunks(), 70u);
  EXPECT_EQ(Fid::From(sent[0].primaryfid()), file_);

  const Fetched second = Fetch(1, 1);
  ASSERT_EQ(second.err, 0);
  EXPECT_EQ(second.out[0], chunks.at(1));
  EXPECT_FALSE(second.flag);

  // A count of 0 is not answered locally: the request is still sent, with nchunks 0.
  const Fetched none = Fetch(0, 0);
  EXPECT_EQ(none.err, 0);
  EXPECT_EQ(log().Messages<GetFidMapRequest>(standin::FileCall(GetFidMapProc)).back().nchunks(),
            0u);

  // This fault stays in force for every later lookup, so it has to come after the successful ones.
  faults().Add(standin::FileCall(GetFidMapProc), standin::Fault().Answer(EIO), standin::kAlways);
  const Fetched failed = Fetch(0, 2);
  EXPECT_EQ(failed.err, EIO);
  EXPECT_EQ(failed.out, std::vector<Fid>(2, Fid{7, 7, 7})) << "a failure leaves `out` alone";
}

TEST_F(GatewayChunkCallsTest, AdvisesARangeOfAFileId) {
  // Waits before it returns, because the call is given the address of a local result.
  const auto advise = [&](bool needed) {
    const Fid fid = file_;
    AsyncResult result;
    AdviseFid(fs_, &fid, 100, 5000, needed, AsyncResult::Callback, &result);
    return result.Wait();
  };
  EXPECT_EQ(advise(true), 0);
  EXPECT_EQ(advise(false), 0);
  const auto sent = log().Messages<AdviseFileRequest>(standin::FileCall(AdviseFileProc));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Fid::From(sent[0].fid()), file_);
  EXPECT_EQ(sent[0].type(), ADVISE_FILE_WILLNEED);
  EXPECT_EQ(sent[1].type(), ADVISE_FILE_DONTNEED);
  EXPECT_EQ(sent[0].offset(), 100u);
  EXPECT_EQ(sent[0].length(), 5000u);
  EXPECT_TRUE(sent[0].has_creds());

  faults().Add(standin::FileCall(AdviseFileProc), standin::Fault().Answer(EACCES));
  EXPECT_EQ(advise(true), EACCES);
}

}  // namespace
}  // namespace vorn::fs
