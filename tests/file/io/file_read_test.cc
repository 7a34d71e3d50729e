/*
 * Checks how a read is cut into requests and how it deals with holes, damage, stale fids, retries,
 * tickets and tiered data. Most tests make a file, queue faults for the coming replies, read, and
 * then compare both the bytes and the requests in the log. Faults are used up in order, so their
 * number and sequence decide which attempt or piece is hit. The tests run in both forms of the
 * read, and where the forms differ on_queue() picks the expected result.
 */
#include <cstring>
#include <thread>

#include "base/status_codes.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/io/file_read_fixture.h"
#include "file/io/read/tiered_road.h"
#include "proto/fileserver.pb.h"
#include "security/identity.h"
#include "support/async_result.h"
#include "support/log_capture.h"

namespace vorn::test {
namespace {

using namespace fs;
using standin::Fault;
using standin::FileCall;
using testing::ElementsAre;
using testing::IsEmpty;

class FileReadTest : public FileReadFixture {};
VORN_IN_BOTH_FORMS(FileReadTest);

TEST_P(FileReadTest, CutsTheRangeAtThePrimaryFidAndAtChunks) {
  MakeFile(300 * kKiB, 128 * kKiB);
  EXPECT_TRUE(ReadsBack(65000, 100000));
  // The range 65000 to 165000 is cut at 65536 and at 131072, giving 536, 65536 and 33928 bytes.
  // Offsets count from the start of the chunk, so the third piece begins at 0.
  EXPECT_THAT(Ranges(),
              ElementsAre(ReadRange{65000, 536}, ReadRange{65536, 65536}, ReadRange{0, 33928}));

  const auto requests = Requests();
  EXPECT_EQ(Fid::From(requests[0].fid()), inode_->fid());
  EXPECT_EQ(Fid::From(requests[1].fid()), files().Chunks("/f").at(0));
  EXPECT_EQ(Fid::From(requests[2].fid()), files().Chunks("/f").at(1));
  for (const ReadFileRequest& request : requests) {
    EXPECT_TRUE(request.remote() && request.sendblockinfo() && request.tieraware());
    EXPECT_TRUE(request.has_retrycount() && request.has_clientid() && request.has_creds());
    EXPECT_EQ(request.compressioncaps(), 3u);
    EXPECT_FALSE(request.has_byfid() || request.has_dataretry() || request.has_encryptdata());
  }
}

TEST_P(FileReadTest, EndsAtTheEndOfTheFile) {
  MakeFile(200 * kKiB, 128 * kKiB);
  EXPECT_TRUE(ReadsBack(200 * kKiB, 10));
  EXPECT_TRUE(ReadsBack(kMiB, 10));
  EXPECT_TRUE(ReadsBack(0, 0));
  // Reads that start at or beyond the end, or ask for nothing, are settled without a request.
  EXPECT_THAT(Ranges(), IsEmpty());
  EXPECT_TRUE(ReadsBack(199 * kKiB, 64 * kKiB));
}

TEST_P(FileReadTest, AShortLaterPieceLeavesNoGap) {
  MakeFile(400 * kKiB, 128 * kKiB);
  // This fault changes nothing; it lets the first piece through so that the next fault meets the
  // second.
  faults().Add(ReadCall(), Fault());
  // The length is given because the string holds a zero byte, at which a plain literal would end.
  faults().Add(ReadCall(), Fault().AnswerBytes(std::string("\x08\x00", 2)));
  // The second piece brings no data, so the read ends after the first 64 KiB. Delivering the later
  // pieces would leave a gap in the caller's buffer.
  EXPECT_THAT(Read(0, 400 * kKiB), IsOkAndHolds(contents_.substr(0, 64 * kKiB)));
  EXPECT_EQ(Ranges().size(), 2u);
}

TEST_P(FileReadTest, AHoleIsZerosUpToTheFileSizeAndAChunkBeyondTheMapIsTheEnd) {
  constexpr uint32_t kChunk = 128 * kKiB;
  files().MakeFile("/f", {}, {.chunk_size = kChunk});
  files().Write("/f", 9 * kChunk, "x");
  inode_ = Open("/f");

  // The range takes the last five bytes of chunk 1 and nearly all of chunk 2, both holes.
  EXPECT_THAT(Read(2 * kChunk - 5, kChunk), IsOkAndHolds(std::string(kChunk, '\0')));

  // Seven bytes of chunk 3 remain within the file, so 9000 requested bytes yield seven zeros, with
  // either setting of the flag below.
  inode_->SetTruncatedSize(3 * kChunk + 7);
  for (const bool unclamped : {false, true}) {
    client().Attached<Attributes>().set_skipOwnerAccessCheck(unclamped);
    EXPECT_THAT(Read(3 * kChunk, 9000), IsOkAndHolds(std::string(7, '\0')));
  }

  // The size now claims 20 chunks, but the map ends after chunk 9. Chunk 12 therefore reads as the
  // end of the file and not as zeros, and a second read must agree.
  inode_->SetTruncatedSize(20 * kChunk);
  EXPECT_THAT(Read(12 * kChunk, 100), IsOkAndHolds(""));
  EXPECT_THAT(Read(12 * kChunk, 100), IsOkAndHolds(""));
  EXPECT_THAT(Ranges(), IsEmpty());
}

TEST_P(FileReadTest, DamagedDataIsReadOnceMore) {
  MakeFile(64 * kKiB);
  faults().Add(ReadCall(), Fault().FlipPayloadByte(9000));
  EXPECT_TRUE(ReadsBack(101, 20000));
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_FALSE(Requests()[0].has_dataretry());
  EXPECT_TRUE(Requests()[1].dataretry());

  const LogCapture trace;
  // Both the first attempt and its only repeat are damaged, so the read gives up.
  faults().Add(ReadCall(), Fault().FlipPayloadByte(9000), 2);
  EXPECT_THAT(Read(101, 20000), StatusIs(EIO));
  EXPECT_EQ(Requests().size(), 4u);
  // Byte 9000 lies past the first 8192, so the damaged block is number 1, counting from zero.
  EXPECT_TRUE(trace.Contains("*** Read: CRC FAILURE on block 1, bad crc"));
}

TEST_P(FileReadTest, OnlyTheCallbackFormForgivesDamageInEachPiece) {
  MakeFile(128 * kKiB);
  // The first piece is damaged and its repeat is good; then the second piece is damaged. The
  // callback form repeats that one as well, while the other form has used up its one repeat for
  // the whole read.
  for (const Fault& fault : {Fault().FlipPayloadByte(), Fault(), Fault().FlipPayloadByte()}) {
    faults().Add(ReadCall(), fault);
  }
  EXPECT_EQ(Read(0, 128 * kKiB).code(), on_queue() ? 0 : EIO);
}

// Leaves the bytes below the caller's frame other than zero, as earlier calls would.
[[gnu::noinline]] void ScribbleBelow() {
  volatile char bytes[256 * 1024];
  std::memset(const_cast<char*>(bytes), 0x5a, sizeof bytes);
}

// The request loop judges an attempt whose server has been marked down since it was chosen without
// sending it. Such an attempt has no reply to look at, and is simply made again.
TEST_P(FileReadTest, AnAttemptThatFindsItsServerDownHasNoReply) {
  MakeFile(20000);
  CidCache& cache = client().cid_cache();
  const ServerIndex chosen = cache.GetBinding(inode_->fid().cid)->server;
  // Stopped and joined also when a read fails.
  const std::jthread flapping([&](const std::stop_token& stop) {
    // The mark alternates between 0 and 1 so that it can change between the choice of the server
    // and the sending.
    for (int64_t down = 0; !stop.stop_requested(); down = 1 - down) {
      cache.containers().Lock().servers[chosen].downSince = down;
    }
    // The last value stored in the loop may be 1, which would leave the server marked down.
    cache.containers().Lock().servers[chosen].downSince = 0;
  });
  for (int n = 0; n < 5000; ++n) {
    // Repeated before each read, so that a reply object left unset would hold these bytes and not
    // zeros.
    ScribbleBelow();
    ASSERT_TRUE(ReadsBack(0, 20000)) << "read " << n;
  }
}

TEST_P(FileReadTest, AStaleChunkIsLookedUpOnceMore) {
  MakeFile(300 * kKiB, 128 * kKiB);
  const auto second_chunk = ReadCall().Where<ReadFileRequest>(
      [chunk = files().Chunks("/f").at(1)](const auto& r) { return Fid::From(r.fid()) == chunk; });

  // The reply policy repeats a stale request once before the read hears of it.
  faults().Add(second_chunk, Fault().Answer(ESTALE), 2);
  EXPECT_TRUE(ReadsBack(0, 300 * kKiB));
  // One lookup came before the stale answers and one after them.
  EXPECT_EQ(log().Count(FileCall(GetFidMapProc)), 2u);

  // Two answers use up the first fid and two more the one looked up again. There is no third
  // lookup.
  faults().Add(second_chunk, Fault().Answer(ESTALE), 4);
  EXPECT_THAT(Read(0, 300 * kKiB), StatusIs(ESTALE));
}

TEST_P(FileReadTest, CountsItsTriesAndGivesUpOnASoftMount) {
  UseSoftMount();
  MakeFile(100);
  faults().Add(ReadCall(), Fault().Answer(kErrTieredFile), 3);
  EXPECT_FALSE(Read(0, 100).ok());
  ASSERT_EQ(Requests().size(), 3u);
  // The count starts at 0, so the third try carries 2.
  EXPECT_EQ(Requests()[2].retrycount(), 2);
  EXPECT_EQ(log().Count(ReadCall().On(log().Last(ReadCall()).node)), 3u);

  // EACCES is final: it adds a single request to the three before.
  faults().Add(ReadCall(), Fault().Answer(EACCES));
  EXPECT_THAT(Read(0, 100), StatusIs(EACCES));
  EXPECT_EQ(Requests().size(), 4u);
}

// The reply policy does not count these as tries; a read that kept asking would never end.
TEST_P(FileReadTest, AMissingOrExpiredTicketEndsTheReadAtOnce) {
  MakeFile(100);
  for (const int error : {kErrTicketExpired, kErrNoTicket}) {
    log().Clear();
    faults().Add(ReadCall(), Fault().Answer(error), standin::kAlways);
    EXPECT_THAT(Read(0, 100), StatusIs(error));
    EXPECT_EQ(Requests().size(), 1u) << error;
    // The fault never runs out, so it has to go before the next error is set up.
    faults().Clear();
  }
}

TEST_P(FileReadTest, FailsWithoutAServer) {
  UseSoftMount();
  // With its own container, the file can lose its servers without the rest of the tree losing
  // them.
  const Fid fid = files().MakeFile("/f", "data", {.own_container = true});
  cluster_.catalog().containers.Update(fid.cid, [](auto& record) { record.servers.clear(); });
  inode_ = Open("/f");

  const LogCapture trace;
  EXPECT_THAT(Read(0, 4), StatusIs(ENODEV));
  EXPECT_TRUE(trace.Contains("no server found for cid"));
}

TEST_P(FileReadTest, FallsBackToTheOlderProcedureFor8192Reads) {
  MakeFile(10);
  faults().Add(ReadCall(), Fault().Reject());
  EXPECT_TRUE(ReadsBack(0, 10));
  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(FileReadMCProc, FileReadProc));
  EXPECT_FALSE(log().Last(FileCall()).As<ReadFileRequest>().has_compressioncaps());

  // The loop stands for 8191 reads. The first read after it is number 8192 and still uses the
  // older procedure; the next one tries the newer procedure again.
  for (int i = 0; i < 8191; ++i) client().server_features().CheckIfNewRpcsEnabled();
  log().Clear();
  EXPECT_TRUE(ReadsBack(0, 10) && ReadsBack(0, 10));
  EXPECT_THAT(log().Procedures(FileCall()), ElementsAre(FileReadProc, FileReadMCProc));
}

TEST_P(FileReadTest, EveryRequestIsTheReaders) {
  MakeFile(200 * kKiB);
  const ScopedIdentity reader(Identity({.uid = 4321, .gids = {77}}));
  EXPECT_TRUE(ReadsBack(0, 200 * kKiB));
  // The three are one request for the map and two reads, as the range is cut only at 64 KiB.
  EXPECT_EQ(log().Count(FileCall()), 3u);
  for (const auto& request : log().Requests(FileCall())) EXPECT_EQ(request.creds->uid, 4321u);
}

TEST_P(FileReadTest, AReaderUnknownToTheClusterIsAskedAboutOnceInHalfAnHour) {
  using std::chrono_literals::operator""ms;
  using std::chrono_literals::operator""min;
  SetProperty("fs.vorn.server.resolve.user", "true");
  MakeFile(100);
  const standin::Match resolve = standin::CldbCall(cldb::ResolveUserProc);
  faults().Add(resolve, Fault().Answer(EINVAL), standin::kAlways);

  const ScopedIdentity stranger(Identity({.uid = 4321}));
  EXPECT_THAT(Read(0, 100), StatusIs(EINVAL));
  // One millisecond before the half hour ends, the refusal is still remembered and the cluster is
  // not asked.
  clock_.Advance(30min - 1ms);
  EXPECT_THAT(Read(0, 100), StatusIs(EINVAL));
  EXPECT_EQ(log().Count(resolve), 1u);
  // Without a resolved user, nothing is sent to a file server at all.
  EXPECT_EQ(log().Count(FileCall()), 0u);

  clock_.Advance(1ms);
  EXPECT_THAT(Read(0, 100), StatusIs(EINVAL));
  EXPECT_EQ(log().Count(resolve), 2u);
}

TEST_P(FileReadTest, AReadByNameOpensTheFile) {
  const Fid fid = files().MakeFile("/d/f", "by name");
  std::string buffer(20, '?');
  iovec iov = MakeIov(buffer);
  // There is no inode here, only the directory's fid and the name to look up in it.
  ReadArgs args = {.length = 20, .iovs = {&iov, 1}, .fid = *files().Find("/d"), .name = "f"};

  bool eof = false;
  Inode* opened = nullptr;
  AsyncResult done;
  async::FileRead(&client(), args, {.eofp = &eof, .inodeOut = &opened}, nullptr,
                  AsyncResult::Callback, &done);
  // The callback receives the number of bytes read, not just a status.
  ASSERT_EQ(done.Wait(), 7);
  const InodeRef inode = InodeRef::Adopt(opened);
  EXPECT_TRUE(eof && buffer.starts_with("by name"));
  EXPECT_EQ(inode->fid(), fid);
  EXPECT_EQ(inode->fileSize(), 7u);
  EXPECT_TRUE(Requests()[0].byfid() && !Requests()[0].has_fid());

  args.name = "missing";
  // This form returns errors as negative numbers, since positive ones are byte counts.
  EXPECT_EQ(ReadRPC(&client(), args, {}), -ENOENT);
}

TEST_P(FileReadTest, AnOffloadReadKeepsBlocksCompressedAndCollectsVcds) {
  files().SetCompression("/", FCT_LZ4);
  MakeFile(256 * kKiB, 128 * kKiB);
  const auto add_vcds = [](ReadFileResponse& reply) {
    for (int i = 0; i < 100; ++i) reply.add_vcdattr()->set_value2(i);
  };
  faults().Add(ReadCall(), Fault().Edit<ReadFileResponse>(add_vcds), 2);

  // The 16 KiB range straddles the chunk border at 128 KiB, so it takes two requests with 8 KiB
  // each.
  constexpr uint32_t kStart = 120 * kKiB;
  std::string buffer(16 * kKiB, '?');
  std::vector<iovec> iovs = {{&buffer[0], 8 * kKiB}, {&buffer[8 * kKiB], 8 * kKiB}};
  std::vector<VcdAttr> vcds(1);
  ASSERT_OK(ReadRPC(client(), {.inode = inode_.get(),
                               .offset = kStart,
                               .length = 16 * kKiB,
                               .iovs = iovs,
                               .vcdOut = &vcds,
                               .cookieValue = 99}));

  const standin::Block stored = files().Blocks("/f").at(kStart);
  ASSERT_TRUE(stored.codec);
  // The vector must hold exactly the compressed bytes, so its length has to match the stored block
  // as well.
  EXPECT_EQ(IovsToString({&iovs[0], 1}), stored.bytes.view());
  EXPECT_EQ(IovsToString({&iovs[1], 1}), contents_.substr(128 * kKiB, 8 * kKiB));
  // Each of the two replies adds 100 entries to the one already there, so the vector is appended
  // to and not replaced.
  EXPECT_EQ(vcds.size(), 201u);
  EXPECT_TRUE(Requests()[1].offloadread());
  EXPECT_EQ(Requests()[1].offloadreadcookie().cookie(), 99u);
}

TEST_P(FileReadTest, AFragmentReadIsOneRequestWithItsToken) {
  MakeFile(200 * kKiB, /*chunk_size=*/0);
  // The inode now claims an empty file. The read must still fetch its data, which shows that its
  // range is not limited by that size.
  inode_->SetTruncatedSize(0);
  // With the checksum skipped, the damaged first byte is delivered. The comparison below therefore
  // starts at the second byte, which is offset 6 of the file.
  faults().Add(ReadCall(), Fault().FlipPayloadByte(0).Edit<ReadFileResponse>(
                               [](auto& reply) { reply.set_lblocks(25); }));

  std::string buffer(100 * kKiB, '?');
  iovec iov = MakeIov(buffer);
  const ReadArgs args = {.inode = inode_.get(),
                         .offset = 5,
                         .length = 100 * kKiB,
                         .iovs = {&iov, 1},
                         .useInodeFid = true};
  const FragmentOptions options = {
      .skipCrc = true, .checkServerAlive = true, .token = FragmentToken{"key", 1234}};
  ASSERT_OK_AND_ASSIGN(const ReadOutcome outcome, ReadRPCInternal(client(), args, options));
  EXPECT_EQ(outcome.lblocks, 25u);
  EXPECT_TRUE(buffer.substr(1) == contents_.substr(6, buffer.size() - 1));
  // An ordinary read would be cut at 64 KiB; this one is not.
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].token(), "key");
  EXPECT_EQ(Requests()[0].tokenexpirytime(), 1234u);

  // Three tries, though the client is hard-mounted.
  faults().Add(ReadCall(), Fault().Answer(kErrServerRetry), 3);
  EXPECT_FALSE(ReadRPCInternal(client(), args, options).ok());
}

class ScriptedRoad : public TieredRoad {
 public:
  Result<ReadOutcome> TieredReadRPC(VorClient&, const ReadArgs& args) override {
    // The first `changes` calls fail with EFAULT and later ones deliver zeros.
    if (++calls <= changes) return Status(EFAULT);
    return ReadOutcome{.bytes = static_cast<uint32_t>(ZeroIovs(args.iovs, 0, args.length))};
  }

  int changes = 0;
  int calls = 0;
};

TEST_P(FileReadTest, TieredDataIsReadByTheTieredRoadAtMostThreeTimes) {
  MakeFile(100);
  files().SetPurged("/f", 0, 100);
  InstallTieredRoad(nullptr);
  EXPECT_THAT(Read(0, 100), StatusIs(kErrDataTiered));

  ScriptedRoad road;
  InstallTieredRoad(&road);
  road.changes = 5;
  EXPECT_THAT(Read(0, 100), StatusIs(EFAULT));
  EXPECT_EQ(road.calls, 3);
  // Each of the two reads asked the server once; the repeats went to the road alone.
  EXPECT_EQ(Requests().size(), 2u);

  // A known tiered file goes straight to the road. Calls 4 and 5 still fail, and call 6, the third
  // try of this read, succeeds.
  inode_->set_knownTiered(true);
  EXPECT_THAT(Read(0, 100), IsOkAndHolds(std::string(100, '\0')));
  EXPECT_EQ(Requests().size(), 2u);
}

}  // namespace
}  // namespace vorn::test
