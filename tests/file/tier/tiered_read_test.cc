/*
 * Reads offloaded files through the client and checks both the bytes and the road they took:
 * cluster scans and gateway lookups for tokens, token-bearing reads of back-end files, and gateway
 * reads when the back end fails. Most tests offload a file, clear the log, add faults or move the
 * test clock, and then count requests. Read-ahead runs beside the reads and makes requests of its
 * own, so tests whose counts it could upset call OnLastClose to let it finish first.
 */
#include <chrono>
#include <thread>

#include "base/status_codes.h"
#include "endurance/watchdog.h"
#include "file/io/write/file_write.h"
#include "file/tier/tier_read_ahead.h"
#include "file/tier/token_cache.h"
#include "proto/cldb.pb.h"
#include "proto/trelgateway.pb.h"
#include "security/identity.h"
#include "tier_read_fixture.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;
using testing::SizeIs;

class TieredReadTest : public TierReadTest {};

TEST_P(TieredReadTest, OffloadedDataReadsTheSame) {
  for (const std::optional<uint32_t> codec :
       {std::optional<uint32_t>{}, std::optional<uint32_t>{fs::FCT_LZF}}) {
    SCOPED_TRACE(codec.has_value() ? "compressed" : "plain");
    // The second round finds the file of the first, which has to go before the same name is made
    // again.
    if (files().Find("/f")) files().Remove("/f");
    MakeOffloadedFile(3 * 65536 + 5000, {.codec = codec});
    // Three full clusters and one of 5000 bytes, each with a VCD of its own.
    ASSERT_THAT(tiering_.Vcds("/f"), SizeIs(4));

    EXPECT_TRUE(ReadsBack(0, static_cast<uint32_t>(contents_.size())));
    // 36 bytes from the first cluster and 64 from the second.
    EXPECT_TRUE(ReadsBack(65500, 100));
    // Bytes 8000 to 8399 cross the page edge at 8192.
    EXPECT_TRUE(ReadsBack(8000, 400));
    EXPECT_TRUE(ReadsBack(3 * 65536 + 4000, 5000));  // Beyond the end.
    EXPECT_TRUE(ReadsBack(contents_.size() + 1, 10));

    // A read that starts and ends inside pages, into vectors that cut pages in two.
    constexpr uint64_t kOffset = 70000;
    // The read covers 70000 up to 170000. Neither is a multiple of 8192: the start lies 4464 bytes
    // into its page and the end 6160 bytes into another.
    constexpr uint32_t kLength = 100000;
    std::string buffer(kLength, '?');
    // The lengths are 5000, 70001 and 24999, together 100000. The vectors meet at file offsets
    // 75000 and 145001, both inside a page.
    std::vector<iovec> iovs = {{buffer.data(), 5000},
                               {buffer.data() + 5000, 70001},
                               {buffer.data() + 75001, kLength - 75001}};
    const fs::Result<fs::ReadOutcome> read = fs::ReadRPC(
        client(), {.inode = inode_.get(), .offset = kOffset, .length = kLength, .iovs = iovs});
    ASSERT_OK(read);
    EXPECT_EQ(read->bytes, kLength);
    EXPECT_TRUE(buffer == contents_.substr(kOffset, kLength));
  }
}

TEST_P(TieredReadTest, AChunkWithoutDataReadsAsZerosWithoutARequest) {
  tiering_.TierVolume(standin::kRootVolumeName);
  files().MakeFile("/f", "", {.chunk_size = 2 * 65536});
  // The two seeds give different bytes, so a cluster put in the wrong place is noticed.
  const std::string head = SampleBytes(65536, 1);
  const std::string tail = SampleBytes(65536, 2);
  files().Write("/f", 0, head);
  files().Write("/f", 5 * 65536, tail);  // Chunk 3; chunk 2 has no data.
  tiering_.Offload("/f");
  inode_ = Open("/f");
  // Clusters 1 to 4 were never written and read as zeros, including those that share a chunk with
  // data.
  contents_ = head + std::string(4 * 65536, '\0') + tail;
  log().Clear();
  ASSERT_TRUE(ReadsBack(0, static_cast<uint32_t>(contents_.size())));
  // Chunks 0 and 1, both of the file's own id, and chunk 3 are scanned; the hole is not. The read
  // needs no token of chunk 1's empty range, whose scan may come from the read-ahead after it.
  inode_->Attached<fs::TierReadAhead>().OnLastClose();  // Lets read-ahead finish first.
  EXPECT_EQ(Scans(), 3);
}

TEST_P(TieredReadTest, ContiguousClustersComeInOneBackendRequest) {
  MakeOffloadedFile(3 * 65536, {.stripe_depth_mb = 0});
  ASSERT_TRUE(ReadsBack(0, 3 * 65536));
  // The first 64 KiB are a chunk of their own, the other two clusters continue it in the tier.
  EXPECT_THAT(BackendReads(), SizeIs(2));

  log().Clear();
  // Starting at 65536 leaves out the piece that stands alone, so the remaining 131072 bytes come
  // in a single request.
  ASSERT_TRUE(ReadsBack(65536, 2 * 65536));
  EXPECT_THAT(BackendReads(), SizeIs(1));
}

TEST_P(TieredReadTest, TheFirstSixtyFourKibAreAPieceOfTheirOwn) {
  MakeOffloadedFile(3 * 65536);
  ASSERT_TRUE(ReadsBack(65500, 100));
  // 36 bytes of chunk 0 and 64 of chunk 1, each with its own token window and back-end read.
  EXPECT_EQ(Scans(), 2);
  const auto reads = BackendReads();
  ASSERT_THAT(reads, SizeIs(2));
  // Both short parts grow to a whole 8 KiB page: the last page of the first cluster and the first
  // page of the second.
  EXPECT_EQ(reads[0].length(), 8192);
  EXPECT_EQ(reads[1].length(), 8192);
}

TEST_P(TieredReadTest, ClustersOfOneWindowShareTheirTokens) {
  // The large chunk size keeps all clusters after the first in one chunk, so a second scan can
  // only come from a new token window and not from a new chunk.
  MakeOffloadedFile(66 * 65536, {.stripe_depth_mb = 0}, 64 * kMiB);
  ASSERT_TRUE(ReadsBack(3 * 65536, 100));
  ASSERT_TRUE(ReadsBack(60 * 65536, 100));
  EXPECT_EQ(Scans(), 1);
  EXPECT_EQ(Locates(), 1);

  // Clusters 3 and 60 lie in the first 4 MiB and share one fetch. Cluster 64 starts at exactly 4
  // MiB, in the next window.
  ASSERT_TRUE(ReadsBack(64 * 65536, 100));
  EXPECT_EQ(Scans(), 2);
  EXPECT_EQ(Locates(), 2);

  inode_->Attached<fs::TierReadAhead>().OnLastClose();  // Lets read-ahead finish first.
  // Just over ten minutes makes the kept tokens too old, so a range already read is scanned again.
  clock_.Advance(std::chrono::seconds(601));
  ASSERT_TRUE(ReadsBack(3 * 65536, 100));
  EXPECT_EQ(Scans(), 3);
}

TEST_P(TieredReadTest, EachUserFetchesTokensOnce) {
  MakeOffloadedFile(2 * 65536);
  // The identity is set on the thread that reads, right before the read, so readers running side
  // by side keep their own users.
  const auto read_as = [this](uint32_t uid) {
    fs::Identity::SetCurrent(fs::Identity({.uid = uid, .gids = {uid}}));
    return ReadsBack(65536, 65536);
  };
  // Two readers of one user share a single scan even when they start together. In the second round
  // the tokens of user 0 are already there, yet each new user needs a scan of its own.
  for (const auto& [uids, scans] :
       std::vector<std::pair<std::vector<uint32_t>, size_t>>{{{0, 0}, 1}, {{1000, 1001}, 2}}) {
    log().Clear();
    std::vector<std::thread> readers;
    // uid is captured by value because the loop moves on while the thread is still running.
    for (const uint32_t uid : uids) readers.emplace_back([&, uid] { EXPECT_TRUE(read_as(uid)); });
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(Scans(), scans) << uids[0];
  }
}

TEST_P(TieredReadTest, ABusyGatewayIsAskedFiveTimesWithGrowingPauses) {
  MakeOffloadedFile(2 * 65536);
  faults().Add(standin::TierCall(fs::trelgateway::GetVcdLocationsProc),
               standin::Fault().Answer(EAGAIN), 5);
  clock_.SkipSleeps();
  ASSERT_TRUE(ReadsBack(65536, 65536));
  // Each pause is 300 ms longer than the last. Other sleeps may be recorded too, so the list only
  // has to contain these.
  EXPECT_THAT(clock_.SleepsMs(), testing::IsSupersetOf({300, 600, 900, 1200, 1500}));
  EXPECT_EQ(Locates(), 6);

  // Five busy answers end a blocking fetch after 4.5 s, and the next fetch meets the sixth; the
  // call-back form sends once more and meets all six in one fetch. The first read's read-ahead
  // must be done first, or its fetch could take one of the busy answers.
  inode_->Attached<fs::TierReadAhead>().OnLastClose();
  // Drops the tokens kept from the first read; otherwise the next read would not ask the gateway
  // at all.
  inode_->Attached<fs::StripeletTokenCache>().OnStoredDataChanged(0, 0);
  log().Clear();
  clock_.ClearSleeps();
  faults().Add(standin::TierCall(fs::trelgateway::GetVcdLocationsProc),
               standin::Fault().Answer(EAGAIN), 6);
  ASSERT_TRUE(ReadsBack(65536, 65536));
  const std::vector<int64_t> sleeps = clock_.SleepsMs();
  int64_t busy_ms = 0;
  for (const int64_t ms : sleeps) busy_ms += ms;
  // 300 + 600 + 900 + 1200 + 1500 = 4500. In the blocking form the sixth busy answer meets a new
  // fetch, whose pauses start again at 300, which makes 4800.
  EXPECT_EQ(busy_ms, on_queue() ? 4500 : 4800);
  EXPECT_EQ(Locates(), 7);
}

TEST_P(TieredReadTest, AGatewayThatNoLongerServesTheVolumeIsReplacedAtOnce) {
  MakeOffloadedFile(2 * 65536);
  tiering_.AddGateway();
  // The volume moves after the offload and before the first read, so the client learns of it from
  // the gateway's refusal or the CLDB.
  tiering_.AssignGateway(standin::kRootVolumeName, 1);
  clock_.SkipSleeps();
  ASSERT_TRUE(ReadsBack(65536, 65536));
  EXPECT_EQ(log().Count(standin::CldbCall(fs::cldb::VolumeTierGatewayProc)), 1);
  EXPECT_EQ(
      log().Count(
          standin::TierCall(fs::trelgateway::GetVcdLocationsProc).On(tiering_.gateway(1).id())),
      1);
  // Sleeps of length zero are allowed, but nothing may really wait.
  EXPECT_THAT(clock_.SleepsMs(), testing::Each(0));
}

TEST_P(TieredReadTest, AGatewayThatDoesNotAnswerIsGivenUpAfterTwentyFivePauses) {
  MakeOffloadedFile(2 * 65536);
  files().MakeFile("/g", "other bytes");
  const fs::InodeRef other = Open("/g");
  faults().Add(standin::TierCall(fs::trelgateway::GetVcdLocationsProc), standin::Fault().Reject(),
               standin::kAlways);
  // The read runs on its own thread because it stays in its pauses until the clock is released
  // below.
  std::thread stuck([this] { EXPECT_FALSE(Read(65536, 65536).ok()); });

  // While the read pauses, another file reads on.
  ASSERT_TRUE(clock_.WaitForSleeps(1));
  std::string bytes(11, '?');
  iovec iov = {bytes.data(), bytes.size()};
  ASSERT_OK(
      fs::ReadRPC(client(), {.inode = other.get(), .offset = 0, .length = 11, .iovs = {&iov, 1}}));
  EXPECT_EQ(bytes, "other bytes");
  // Released only after the other file was read, which shows that the pausing read does not hold
  // others up.
  clock_.FastForwardSleeps();
  stuck.join();
  // The first request and one after each of the 25 pauses of 5 s, so the read gives up after 125 s
  // of test time.
  EXPECT_EQ(log().Count(standin::TierCall(fs::trelgateway::GetVcdLocationsProc)), 26);
  EXPECT_EQ(std::ranges::count(clock_.SleepsMs(), 5000), 25);
}

TEST_P(TieredReadTest, ACorruptBlockRereadsOnlyItsCluster) {
  MakeOffloadedFile(4 * 65536);
  const auto vcds = tiering_.Vcds("/f");
  // The map is keyed by file offset, so this is where the third cluster of the file is stored.
  const standin::Fragment damaged = vcds.at(2 * 65536)->fragments.front();
  // The back-end file is written under its id as a name, 100 bytes into the fragment, so the
  // stored block no longer matches its checksum.
  files().Write(damaged.fid.ToString(), damaged.offset + 100, "damage");
  log().Clear();

  ASSERT_TRUE(ReadsBack(65536, 3 * 65536));
  const auto reads = GatewayReads();
  ASSERT_THAT(reads, SizeIs(1));
  // The read covers three clusters, but the gateway is asked for the 65536 damaged bytes alone;
  // the other two come from the back end.
  EXPECT_EQ(reads[0].objectoffset(), damaged.offset);
  EXPECT_EQ(reads[0].objectlength(), 65536);
}

TEST_P(TieredReadTest, ADownBackendContainerIsPassedByForFiveMinutes) {
  MakeOffloadedFile(2 * 65536 + 100);
  const standin::Fragment fragment = tiering_.Vcds("/f").at(65536)->fragments.front();
  tiering_.KillContainer(fragment.fid.cid);

  // Each look for the dead container is a CLDB lookup of it.
  const standin::Match looked_up =
      standin::CldbCall(fs::cldb::ContainerLookupProc)
          .Where<fs::cldb::ContainerLookupRequest>([cid = fragment.fid.cid](const auto& request) {
            return std::ranges::count(request.cids(), static_cast<int32_t>(cid)) > 0;
          });
  ASSERT_TRUE(ReadsBack(65536, 65536));
  const size_t first = log().Count(looked_up);
  // Without at least one lookup the equality below would hold for a client that never tried the
  // back end.
  ASSERT_GT(first, 0);
  ASSERT_TRUE(ReadsBack(65536, 65536));
  ASSERT_TRUE(ReadsBack(65536, 200));
  // Neither the repeated read nor the shorter one looks for the container again; the gateway
  // supplies the data meanwhile.
  EXPECT_EQ(log().Count(looked_up), first);
  EXPECT_FALSE(GatewayReads().empty());

  // One second past the five minutes, after which the container is given another try.
  clock_.Advance(std::chrono::seconds(301));
  ASSERT_TRUE(ReadsBack(65536, 200));
  EXPECT_GT(log().Count(looked_up), first);
}

TEST_P(TieredReadTest, RefusedTokensAreFetchedAFewTimes) {
  MakeOffloadedFile(4 * 65536);
  // Both roads to the data refuse, so new tokens cannot help and only a limit on fetching them
  // ends the read.
  faults().Add(BackendReadCall(), standin::Fault().Answer(EACCES), standin::kAlways);
  faults().Add(standin::TierCall(fs::trelgateway::VcdDataReadProc), standin::Fault().Answer(EACCES),
               standin::kAlways);
  EXPECT_THAT(Read(65536, 3 * 65536), StatusIs(EIO));
  // The limit holds for the whole read of three clusters, with the first fetch included. The
  // caller gets EIO and not the EACCES of the servers.
  EXPECT_EQ(Scans(), 5);
}

TEST_P(TieredReadTest, AGatewayFaultMakesTheAttributesOldEvenWhenTheyCannotBeFetched) {
  MakeOffloadedFile(2 * 65536);
  faults().Add(standin::TierCall(fs::trelgateway::VcdDataReadProc), standin::Fault().Answer(EFAULT),
               standin::kAlways);
  // The fault on the attribute request keeps a fresh fetch from hiding that the cached attributes
  // were given up.
  faults().Add(standin::FileCall(fs::GetattrProc), standin::Fault().Answer(EACCES),
               standin::kAlways);
  fs::InodeTab& table = client().Attached<fs::InodeTab>();
  fs::VorClntFileAttr attr;
  // The attributes have to be usable before the read, or finding them unusable afterwards would
  // prove nothing.
  ASSERT_TRUE(table.FillFattrFromInodeCache(inode_->fid(), &attr, /*force=*/true));

  // The error comes from the failed attribute fetch, not from the EFAULT the gateway gave.
  EXPECT_THAT(Read(65536, 65536).status(), StatusIs(EACCES));
  EXPECT_FALSE(table.FillFattrFromInodeCache(inode_->fid(), &attr, /*force=*/true));
}

TEST_P(TieredReadTest, AnUnrebuildableBackendIsGivenTwoSecondsOnASoftMount) {
  UseSoftMount();
  MakeOffloadedFile(2 * 65536);
  // The gateway has to fail in the same way as the back end, or it would supply the data and the
  // read would succeed.
  faults().Add(BackendReadCall(), standin::Fault().Answer(fs::kErrEcRebuildFailed),
               standin::kAlways);
  faults().Add(standin::TierCall(fs::trelgateway::VcdDataReadProc),
               standin::Fault().Answer(fs::kErrEcRebuildFailed), standin::kAlways);
  clock_.SkipSleeps();
  EXPECT_THAT(Read(65536, 65536), StatusIs(EIO));
  // Two pauses of a second each use up the two seconds, and then the read fails with EIO.
  EXPECT_THAT(clock_.SleepsMs(), ElementsAre(1000, 1000));
}

TEST_P(TieredReadTest, ASequentialReaderIsAdvisedAhead) {
  MakeOffloadedFile(3 * kMiB);
  ASSERT_TRUE(ReadsBack(65536, 65536));
  // Tokens and advice for the first MiB of the chunk go ahead of the reader.
  EXPECT_TRUE(log().Await(standin::FileCall(fs::AdviseFileProc)));
  // The reader goes on correctly from where it stopped, after the advice has been sent.
  EXPECT_TRUE(ReadsBack(2 * 65536, 65536));
}

TEST_P(TieredReadTest, AnAdviseOnlyJobAdvisesTheBackendFileItself) {
  MakeOffloadedFile(2 * 65536);
  const standin::Fragment fragment = tiering_.Vcds("/f").at(65536)->fragments.front();
  fs::TierReadAhead& read_ahead = inode_->Attached<fs::TierReadAhead>();
  // The job names the back-end file and an offset within it, so there is nothing to translate: no
  // scan is made and the advice carries no token.
  read_ahead.TieredReadAhead(fragment.fid, 0, fragment.offset, fragment.length, 4 * kMiB,
                             /*advise_only=*/true, /*tokens_only=*/false);
  // Waits for the job to end, so the log can be read without a race.
  read_ahead.OnLastClose();
  const auto advised = log().Messages<fs::AdviseFileRequest>(standin::FileCall(fs::AdviseFileProc));
  ASSERT_THAT(advised, SizeIs(1));
  EXPECT_EQ(fs::Fid::From(advised[0].fid()), fragment.fid);
  EXPECT_EQ(advised[0].offset(), fragment.offset);
  EXPECT_THAT(advised[0].token(), testing::IsEmpty());
  EXPECT_EQ(Scans(), 0);
}

TEST_P(TieredReadTest, OverwrittenDataReadsNew) {
  MakeOffloadedFile(2 * 65536);
  // Gives the client tokens for the old data, which the write below has to make useless.
  ASSERT_TRUE(ReadsBack(65536, 65536));

  const std::string fresh(5000, 'n');
  // iovec has no const form, so the cast is needed to pass a constant source.
  const iovec iov = {const_cast<char*>(fresh.data()), fresh.size()};
  // The flush puts the new bytes on the server before the read. They cover 70000 to 74999, inside
  // the second cluster, so the read below mixes them with offloaded data on both sides.
  ASSERT_OK(fs::WriteBuffered(*inode_, 70000, {&iov, 1}, {.flush_inline = true}));
  contents_.replace(70000, fresh.size(), fresh);
  EXPECT_TRUE(ReadsBack(65536, 65536));
}

// Each test runs in the blocking and the call-back form; on_queue() tells them apart where their
// pauses differ.
VORN_IN_BOTH_FORMS(TieredReadTest);

// The gateway seals what it sends on a secure cluster with wire security.
class SecureTieredReadTest : public TierReadTest {
 protected:
  SecureTieredReadTest() : TierReadTest({.secure = true, .files = {.wire_security = true}}) {}
};

TEST_P(SecureTieredReadTest, SealedGatewayDataReadsTheSame) {
  for (const std::optional<uint32_t> codec :
       {std::optional<uint32_t>{}, std::optional<uint32_t>{fs::FCT_LZF}}) {
    SCOPED_TRACE(codec.has_value() ? "compressed" : "plain");
    if (files().Find("/f")) files().Remove("/f");
    MakeOffloadedFile(3 * 65536, {.codec = codec});
    for (const auto& [offset, vcd] : tiering_.Vcds("/f")) {
      // With the container of each first fragment gone, the data has to come through the gateway,
      // which is where the sealing takes place.
      tiering_.KillContainer(vcd->fragments.front().fid.cid);
    }
    // Starts 100 bytes into the second cluster and ends 200 before the end of the file, so whole
    // sealed pieces must be opened and then cut.
    EXPECT_TRUE(ReadsBack(65536 + 100, 2 * 65536 - 300));
    // Shows that the bytes did come from the gateway; a read served by the back end would pass
    // without testing the seal.
    EXPECT_THAT(GatewayReads(), testing::Not(testing::IsEmpty()));
  }
}

// A length word that claims 256 MiB more than a sealed reply brings costs only its connection: the
// read goes on at once on a new one, while time stands still, and nothing that size is made ready.
TEST_P(SecureTieredReadTest, ASealedPayloadLongerThanWasAskedIsRefusedUnread) {
  MakeOffloadedFile(3 * 65536);
  for (const auto& [offset, vcd] : tiering_.Vcds("/f")) {
    tiering_.KillContainer(vcd->fragments.front().fid.cid);
  }
  // The first byte is the high one of the length word, and flipping 0x10 in it adds 0x10000000, or
  // 256 MiB, to any length below that.
  faults().Add(standin::TierCall(fs::trelgateway::VcdDataReadProc),
               standin::Fault().DamageBytes([](std::string& bytes) { bytes[0] ^= 0x10; }));

  // The limit is in real time. The test clock does not move, so a read waiting for the missing
  // bytes or for a timeout would otherwise never return.
  const Watchdog watchdog("a read after a damaged length hangs", std::chrono::seconds(20));
  EXPECT_TRUE(ReadsBack(65536 + 100, 2 * 65536 - 300));
  // An empty list means the damaged reply was really delivered.
  EXPECT_TRUE(faults().empty());
  // At least the damaged request and the one that replaced it.
  EXPECT_THAT(GatewayReads(), SizeIs(testing::Ge(2u)));
}

VORN_IN_BOTH_FORMS(SecureTieredReadTest);

}  // namespace
}  // namespace vorn::test
