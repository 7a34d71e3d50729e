// How writes become requests.

#include "file/io/write_fixture.h"
#include "proto/fileserver.pb.h"
#include "security/identity.h"
#include "support/wire_bytes.h"

namespace vorn::fs {
namespace {

using standin::Fault;
using standin::FileCall;
using test::kKiB;
using test::kMiB;
using test::RandomBytes;
using test::SampleBytes;
using test::SentWrite;
using testing::ElementsAre;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

// Writes through the fixture, flushes, then compares the logged requests with the expected cuts,
// flags and credentials. Expectations on requests are mostly unordered, because buffers of one
// file may reach the server in any order as long as they do not overlap.
class WriteBufferTest : public test::WriteFixture {
 protected:
  // Appends, overwrites and leaves gaps, in vectors of every shape, over several chunks.
  void ExpectRandomWritesOfEachCodec() {
    // The fixed seed repeats the same writes on each run; the generator is not reset between
    // codecs, so they get different sequences.
    std::mt19937 random(7);
    const std::string source = SampleBytes(kMiB);
    for (const uint32_t codec : {0, 1, 2, 3}) {
      files().SetCompression("/", codec == 0 ? std::nullopt : std::optional(codec));
      Create("/f" + std::to_string(codec), {.chunk_size = 512 * kKiB});

      uint64_t offset = 0;
      for (int round = 0; round < 60; ++round) {
        // About one round in four jumps below 1500 KiB, which gives overwrites and gaps; the
        // others go on where the last write ended.
        if (random() % 4 == 0) offset = random() % (1500 * kKiB);
        const size_t length = 1 + random() % (round % 3 == 0 ? 200 * kKiB : 10000);
        // Even rounds pass a single vector, odd ones pieces of 300 to 12299 bytes.
        const size_t cut = round % 2 == 0 ? SIZE_MAX : 300 + random() % 12000;
        // The slice starts below 512 KiB and has at most 200 KiB, so it stays inside the 1 MiB
        // source and is never shortened; the offset can therefore advance by the full length.
        ASSERT_OK(Write(offset, std::string_view(source).substr(random() % (512 * kKiB), length),
                        {.flush_inline = round % 7 == 6}, cut));
        offset += length;
      }
      EXPECT_TRUE(FlushesIntact()) << "codec " << codec;
      EXPECT_THAT(clock_.SleepsMs(), testing::IsEmpty()) << "a checksum was refused";
    }
  }

  // One letter for each block of each request: compressed, incompressible or plain.
  std::vector<std::string> BlockForms() {
    std::vector<std::string> forms;
    for (const WriteFileRequest& request : Requests()) {
      std::string& form = forms.emplace_back();
      for (const auto& block : request.blockinfo()) {
        // The compressed flag is tested first, so it decides the letter even if the other flag
        // were set too.
        form += block.compressed() ? 'c' : block.incompressible() ? 'i' : 'p';
      }
    }
    // Emptying the log lets the next call see later requests alone; whatever else is to be read
    // from them must be read before.
    log().Clear();
    return forms;
  }
};
VORN_IN_BOTH_FORMS(WriteBufferTest);

TEST_P(WriteBufferTest, RandomWritesAreStoredExactly) { ExpectRandomWritesOfEachCodec(); }

TEST_P(WriteBufferTest, RandomWritesAreStoredExactlyWithoutThePrebuffer) {
  SetProperty("fs.vorn.flush.unaligned", "true");
  ExpectRandomWritesOfEachCodec();
}

TEST_P(WriteBufferTest, RandomWritesAreStoredExactlyThroughSharedMemory) {
  ShareRegion();
  // Taken before the writes and compared at the end, this count shows that the buffers gave back
  // the pages they used.
  const size_t free_pages = shmem.freePages();
  ExpectRandomWritesOfEachCodec();

  const auto local = log().Requests(
      WriteCall().Where<WriteFileRequest>([](auto& each) { return each.has_shmid(); }));
  ASSERT_FALSE(local.empty());
  EXPECT_FALSE(local[0].As<WriteFileRequest>().remote());
  // The payload is empty because the bytes lie in the shared region and the request just refers to
  // them.
  EXPECT_EQ(local[0].payload.size(), 0u);
  EXPECT_EQ(shmem.freePages(), free_pages);
}

TEST_P(WriteBufferTest, AWriteIsCutAfterThePrimaryFileIdAndAtChunks) {
  Create("/f", {.chunk_size = 128 * kKiB});
  ASSERT_OK(Write(60000, SampleBytes(10000)));
  ASSERT_OK(Write(256 * kKiB - 1, "ab"));
  EXPECT_EQ(inode_->fileSize(), 256 * kKiB + 1);
  EXPECT_TRUE(FlushesIntact());

  // The first write crosses 65536, where the file's own id ends: 5536 bytes go before it and 4464
  // after. The second crosses from chunk 1 to chunk 2 at 262144. Offsets count from the start of
  // the chunk, hence 131071 and 0.
  EXPECT_THAT(Sent(), UnorderedElementsAre(
                          SentWrite{inode_->fid(), 60000, 5536}, SentWrite{Chunk(0), 65536, 4464},
                          SentWrite{Chunk(1), 128 * kKiB - 1, 1}, SentWrite{Chunk(2), 0, 1}));
}

TEST_P(WriteBufferTest, AMebibyteGoesInNineRequests) {
  Create();
  ASSERT_OK(Write(0, SampleBytes(kMiB)));
  EXPECT_TRUE(FlushesIntact());

  // The first 64 KiB go under the file's own id. Of the 983040 bytes left, seven requests of
  // 131072 take 917504, and the last 65536 make the ninth.
  std::vector<SentWrite> expected = {{inode_->fid(), 0, 65536}, {Chunk(0), kMiB - 65536, 65536}};
  for (uint32_t i = 0; i < 7; ++i) expected.push_back({Chunk(0), 65536 + i * 131072, 131072});
  EXPECT_THAT(Sent(), UnorderedElementsAreArray(expected));
  EXPECT_EQ(log().Count(FileCall(AllocateFidProc)), 1u);

  const WriteFileRequest request = Requests()[0];
  EXPECT_TRUE(request.bufferedwrite() && request.remote() && request.checkowner());
}

// Byte for byte, less the checksum (field 4): the length, not compressed, and where the bytes lie
// in the shared region only when they lie there.
TEST_P(WriteBufferTest, ABlockNamesItsPlaceInTheSharedRegionOnlyWhenItHasOne) {
  // Empties the log after reading, so that index 0 means the newest write's request in both halves
  // of the test.
  const auto block_sent = [&] {
    const WriteRequestBlockInfo block = Requests().at(0).blockinfo(0);
    log().Clear();
    return block;
  };
  Create();
  ASSERT_OK(WriteAndFlush(8000, SampleBytes(100)));
  EXPECT_EQ(test::HexWithout(block_sent().SerializeAsString(), {4}), "08 64 18 00");

  ShareRegion();
  Create("/shared");
  ASSERT_OK(WriteAndFlush(8000, SampleBytes(100)));
  const WriteRequestBlockInfo block = block_sent();
  // Field 5 is dropped as well because it holds the place in the region, which is checked
  // separately below.
  EXPECT_EQ(test::HexWithout(block.SerializeAsString(), {4, 5}), "08 64 18 00");
  ASSERT_EQ(block.shmiov_size(), 1);
  EXPECT_EQ(block.shmiov(0).len(), 100u);
  // The bytes start on a page boundary of the region although their file offset, 8000, is not on
  // one.
  EXPECT_EQ(block.shmiov(0).offset() % kPageSize, 0u);
  EXPECT_EQ(files().Contents("/shared"), std::string(8000, '\0') + SampleBytes(100));
}

TEST_P(WriteBufferTest, SmallWritesAreGathered) {
  Create();
  const std::string source = SampleBytes(1000000);
  for (size_t offset = 0; offset < source.size(); offset += 100) {
    ASSERT_OK(Write(offset, source.substr(offset, 100)));
  }
  // The position is the end of the buffered data, one past its last byte, and it is empty once
  // nothing is buffered.
  EXPECT_EQ(MaxBufPosition(*inode_), source.size());
  EXPECT_TRUE(FlushesIntact());
  // With 64 KiB in the first request and 128 KiB in the others, a million bytes need at least
  // nine; sixteen leaves some slack but rules out sending the 10000 writes singly.
  EXPECT_LE(Sent().size(), 16u);
  EXPECT_EQ(MaxBufPosition(*inode_), std::nullopt);
}

TEST_P(WriteBufferTest, WithoutAggregationEachWriteLeavesAtOnce) {
  SetProperty("fs.vorn.aggregate.writes", "false");
  Create();
  ASSERT_OK(Write(0, SampleBytes(8192)));
  ASSERT_OK(Write(8192, "next"));
  // No flush is called before this, so the two requests must have left by themselves.
  EXPECT_TRUE(log().Await(WriteCall(), 2));
}

TEST_P(WriteBufferTest, WhichBlocksAreCompressed) {
  files().SetCompression("/", FCT_LZ4);
  Create("/f", {.chunk_size = kMiB});
  const std::string text(8192, 't');

  struct Case {
    uint64_t offset;
    std::string bytes;
    std::string forms;
    std::optional<CompressionOverride> compression = {};
  };
  // Blocks follow 8192-byte boundaries of the file. The third case starts at 73536, so it has 192
  // bytes up to 73728, two full blocks and 8000 bytes over: "pccp". In the fourth, one random
  // block makes the whole request count as incompressible, including the two that would shrink.
  const Case cases[] = {
      {kMiB + 57344, text + text + text, "pcc"},  // Never in the first 64 KiB of a chunk.
      {65536, text, "p"},                         // A lone block goes by way of the prebuffer.
      {65536 + 8000, text + text + text, "pccp"},
      {65536, text + RandomBytes(8192) + text, "iii"},
      {65536, text + text, "pp", CompressionOverride{.type = FCT_LZF}},
      {65536, text + text + "t", "cci", CompressionOverride{true, FCT_ZLIB, true}},
  };
  for (const Case& each : cases) {
    ASSERT_OK(Write(each.offset, each.bytes, {.compression = each.compression}));
    EXPECT_TRUE(FlushesIntact());
    // This has to come before BlockForms, which empties the log. The unary plus turns the
    // enumerator into an integer for the conditional.
    EXPECT_EQ(Requests().at(0).ctype(), each.compression ? each.compression->type : +FCT_LZ4);
    EXPECT_THAT(BlockForms(), ElementsAre(each.forms));
  }
}

TEST_P(WriteBufferTest, DataThatShrinksWellGoesInRequestsOfHalfAMebibyte) {
  files().SetCompression("/", FCT_LZF);
  Create();
  ASSERT_OK(Write(65536, std::string(kMiB, 0)));
  EXPECT_TRUE(FlushesIntact());
  // Uncompressed data would be cut every 128 KiB; zeros shrink so well that the mebibyte fills
  // just two requests.
  EXPECT_THAT(Sent(), UnorderedElementsAre(SentWrite{Chunk(0), 65536, 512 * kKiB},
                                           SentWrite{Chunk(0), 65536 + 512 * kKiB, 512 * kKiB}));
}

TEST_P(WriteBufferTest, AnInlineWriteIsStoredOnReturnWithWhatCameBefore) {
  Create();
  ASSERT_OK(Write(0, "buffered"));
  ASSERT_OK(Write(8, SampleBytes(300 * kKiB), {.flush_inline = true}));
  EXPECT_FALSE(inode_->HasPendingBuffers());
  // Compared without a flush, since the inline write must have stored the earlier buffered bytes
  // too.
  EXPECT_TRUE(files().Contents("/f") == model_);

  faults().Add(WriteCall(), Fault().Answer(EDQUOT));
  EXPECT_EQ(Write(0, "refused", {.flush_inline = true}), EDQUOT);
  // The error also stays with the inode. The model already holds the refused bytes, so it no
  // longer matches the file from here on.
  EXPECT_EQ(WriteError(*inode_), EDQUOT);
}

TEST_P(WriteBufferTest, AWriteClearsTheSetIdBitsAndGoesAheadIfThatFails) {
  Create("/f", {.mode = 04755});
  faults().Add(SetattrCall(), Fault().Answer(EPERM));
  ASSERT_OK(Write(0, "one"));
  ASSERT_OK(Write(3, "two"));
  ASSERT_OK(Write(6, "three"));
  EXPECT_TRUE(FlushesIntact());

  // The first attempt to clear the bits is refused, the second write tries again and succeeds, and
  // the third finds nothing left to clear. The three small writes then leave in one request.
  EXPECT_THAT(log().Procedures(FileCall()),
              ElementsAre(SetattrSUProc, SetattrSUProc, FileWriteMCProc));
  EXPECT_EQ(files().Attributes("/f").mode() & 07777, 0755u);
}

TEST_P(WriteBufferTest, EachWritersBytesTravelUnderItsOwnName) {
  Create("/f", {.mode = 0666});
  for (const uint32_t uid : {4001, 4002}) {
    const ScopedIdentity writer(Identity({.uid = uid, .egid = uid, .gids = {uid}}));
    // The writes touch, at 65536 and 65540, and would share a request if they had the same writer.
    ASSERT_OK(Write(65536 + (uid - 4001) * 4, "four"));
  }
  EXPECT_TRUE(FlushesIntact());

  for (const WriteFileRequest& request : Requests()) {
    EXPECT_EQ(request.creds().uid(), request.offset() == 65536 ? 4001u : 4002u);
  }
  EXPECT_EQ(Requests().size(), 2u);
  // An offset of 65536 needs a chunk, which is allocated in the name of the writer who got there
  // first.
  EXPECT_EQ(log().Last(FileCall(AllocateFidProc)).creds->uid, 4001u);
}

TEST_P(WriteBufferTest, AWriteOutdatesReadersPagesFromItsStartOrTheEndOfTheFile) {
  files().MakeFile("/f", SampleBytes(20000));
  // The file is made with contents and opened directly, past Create, so model_ does not describe
  // it and FlushesIntact cannot be used here.
  inode_ = Open("/f");
  const uint64_t before = CheckIfReadOverlapsWrite(*inode_, 0, 100);

  ASSERT_OK(Write(50000, "beyond"));
  // Writing at 50000 turns the bytes from 20000 on into a gap of zeros, so readers' pages are
  // outdated from the old end of the file.
  EXPECT_EQ(inode_->data_version().lowest_changed_offset, 20000u);
  ASSERT_OK(Write(100, SampleBytes(10000)));
  EXPECT_EQ(inode_->data_version().lowest_changed_offset, 100u);
  EXPECT_GT(CheckIfReadOverlapsWrite(*inode_, 0, 100), before);
  EXPECT_OK(inode_->FlushBuffers());
}

TEST_P(WriteBufferTest, SenselessVectorsAndOffsetsAreRefused) {
  Create();
  const iovec no_address = {nullptr, 5};
  const iovec bytes = MakeIov("bytes");
  // WriteVectors is used because Write would resize the model to these offsets. The model stays
  // empty, so the final check proves that nothing was stored.
  EXPECT_EQ(WriteVectors(0, {&no_address, 1}), EINVAL);
  // Five bytes from here would run past the largest 64-bit offset.
  EXPECT_EQ(WriteVectors(UINT64_MAX - 2, {&bytes, 1}), EFBIG);
  EXPECT_OK(WriteVectors(9, {}));
  EXPECT_TRUE(FlushesIntact());
}

}  // namespace
}  // namespace vorn::fs
