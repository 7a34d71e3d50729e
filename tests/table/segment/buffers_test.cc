// The byte coding and the chunked buffers that segment content is built in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/iovec.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "table/segment/chunk_pool.h"
#include "table/segment/coding.h"
#include "table/segment/fixed_iov_writer.h"
#include "table/segment/iov_handler.h"

namespace vorn::fs {
namespace {

using test::StatusIs;

// Joins the chunks into one string, so that tests compare the bytes written and not where the
// chunks happen to end.
std::string Contents(const FixedIOVWriter& writer) { return IovsToString(writer.iovs()); }

TEST(Coding, VarintsRoundTripAtEveryWidth) {
  // Each byte carries seven bits, the lowest first, and its high bit says that another follows.
  // 300 is 2 * 128 + 44, so it gives 0x2c with the high bit set, 0xac, and then 0x02. The other
  // cases sit at the edges of a width: 127 still fits one byte, 128 needs two.
  const struct {
    uint32_t value;
    // A string and not a char pointer, because the encoding of 0 is a single zero byte, which
    // needs an explicit length to be kept.
    std::string bytes;
  } cases[] = {{0, {"\x00", 1}},
               {127, "\x7f"},
               {128, "\x80\x01"},
               {300, "\xac\x02"},
               {16384, "\x80\x80\x01"},
               {1u << 28, "\x80\x80\x80\x80\x01"},
               {0xFFFFFFFF, "\xff\xff\xff\xff\x0f"}};
  for (const auto& c : cases) {
    FixedIOVWriter writer(8);
    PutVarint32(&writer, c.value);
    EXPECT_EQ(Contents(writer), c.bytes) << c.value;
    uint32_t decoded = 0;
    // The decoder returns the position after the last byte it used, so equality with the end shows
    // that it consumed the whole encoding.
    const char* end = GetVarint32Ptr(c.bytes.data(), c.bytes.data() + c.bytes.size(), &decoded);
    EXPECT_EQ(end, c.bytes.data() + c.bytes.size());
    EXPECT_EQ(decoded, c.value);
  }
}

TEST(Coding, MalformedVarintsAreRefused) {
  uint32_t value = 0;
  // Five bytes of seven bits already cover 32 bits, so the fifth must be the last. The sixth byte
  // is there so that the refusal cannot come from running out of input.
  const std::string fiveMore = "\xff\xff\xff\xff\xff\x01";
  EXPECT_EQ(GetVarint32Ptr(fiveMore.data(), fiveMore.data() + fiveMore.size(), &value), nullptr)
      << "a fifth byte with the high bit set";
  // Both bytes announce another one, and the limit comes first. An empty range, with start equal
  // to limit, is refused in the same way.
  const std::string cut = "\x80\x80";
  EXPECT_EQ(GetVarint32Ptr(cut.data(), cut.data() + cut.size(), &value), nullptr);
  EXPECT_EQ(GetVarint32Ptr(cut.data(), cut.data(), &value), nullptr);
}

TEST(Coding, FixedWordsAreLittleEndian) {
  // The first word is split, three bytes in one chunk and one in the next; the second word then
  // fills that second chunk.
  FixedIOVWriter writer(3);  // words cross chunks
  PutFixed32(&writer, 0x04030201);
  PutFixed16(&writer, 0x0605);
  EXPECT_EQ(Contents(writer), "\x01\x02\x03\x04\x05\x06");
  std::string text;
  // The other overload appends to a string. These bytes have their high bit set, so the decoder
  // would give a wrong word if it extended their sign.
  PutFixed32(&text, 0xA1B2C3D4);
  EXPECT_EQ(DecodeFixed32(text.data()), 0xA1B2C3D4u);
  char bytes[2];
  EncodeFixed16(bytes, 0x0201);
  EXPECT_EQ(std::string(bytes, 2), "\x01\x02");
}

TEST(FixedIOVWriter, FillsChunksAndGrowsItsListWithoutMovingData) {
  FixedIOVWriter writer(16);
  EXPECT_TRUE(writer.iovs().empty()) << "no chunk before bytes arrive";
  std::string expected;
  for (int i = 0; i < 33 * 16; ++i) expected.push_back(static_cast<char>(i));
  // Fills exactly 32 chunks, as many as the first list can hold, so the next piece is the one that
  // makes the list grow.
  writer.CopyIn(expected.data(), 32 * 16);
  // Callers may hold addresses of written bytes: growth may move the list of iovecs but not the
  // chunks they point to.
  const void* firstChunk = writer.iovs()[0].iov_base;
  EXPECT_EQ(writer.capacity(), 32);
  writer.CopyIn(expected.data() + 32 * 16, 16);
  EXPECT_EQ(writer.capacity(), 64) << "the 33rd chunk moves the list to the heap";
  EXPECT_EQ(writer.iovs()[0].iov_base, firstChunk);
  EXPECT_EQ(writer.CurrentOffset(), 33u * 16);
  EXPECT_EQ(Contents(writer), expected);
  FixedIOVWriter moved(std::move(writer));
  EXPECT_EQ(Contents(moved), expected);
  // Free brings the writer back to its starting state, with no bytes and a list for 32 chunks
  // again.
  moved.Free();
  EXPECT_EQ(moved.CurrentOffset(), 0u);
  EXPECT_EQ(moved.capacity(), 32);
}

TEST(FixedIOVWriter, PiecesThatEndOnAChunkBoundaryOrCrossIt) {
  // Pieces that fill the open chunk exactly, leave a byte, cross one or several chunks, or are
  // empty, in one writer of 8-byte chunks.
  const std::vector<size_t> pieces = {0, 8, 1, 7, 0, 9, 15, 16, 17, 3, 40, 5};
  FixedIOVWriter writer(8);
  std::string expected;
  for (const size_t n : pieces) {
    std::string piece;
    // The letter depends on the position in the whole output, not in the piece, so a piece that is
    // lost, repeated or put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < n; ++i) piece.push_back(static_cast<char>('a' + expected.size() % 26));
    writer.CopyIn(piece.data(), piece.size());
    expected += piece;
    ASSERT_EQ(writer.CurrentOffset(), expected.size()) << "after a piece of " << n;
  }
  EXPECT_EQ(Contents(writer), expected);
  const auto chunks = writer.iovs();
  // Only the last chunk may be partly filled. The pieces add up to 121 bytes, which makes 15 full
  // chunks and one that holds a single byte.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].iov_len, 8u) << i;
}

// Dividing an address by the slab size gives the same number for chunks of one slab only if the
// slab starts on a multiple of its size. A slab placed elsewhere would straddle two such numbers.
bool InOneSlab(const std::vector<void*>& chunks) {
  std::set<uintptr_t> slabs;
  for (void* chunk : chunks)
    slabs.insert(reinterpret_cast<uintptr_t>(chunk) / ChunkPool::kSlabSize);
  return slabs.size() == 1;
}

TEST(ChunkPool, ChunksComeBackAndAreTakenAgainBeforeAnotherSlabIsCut) {
  constexpr size_t kChunk = 8192;
  constexpr size_t kPerSlab = ChunkPool::kSlabSize / kChunk;
  ChunkPool pool(kChunk);
  std::vector<void*> taken;
  for (size_t i = 0; i < kPerSlab; ++i) taken.push_back(pool.Take());
  EXPECT_TRUE(InOneSlab(taken)) << "a slab lies on a boundary of its size";
  EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), kPerSlab);
  EXPECT_EQ(pool.slabs(), 1u);
  const iovec back[] = {{taken[3], kChunk}, {taken[9], kChunk}};
  pool.GiveBack(back);
  // Compared as a set, because the order in which returned chunks are handed out again is not part
  // of the test.
  const std::set<void*> again = {pool.Take(), pool.Take()};
  EXPECT_EQ(again, (std::set<void*>{taken[3], taken[9]}));
  EXPECT_EQ(pool.slabs(), 1u) << "the chunks given back served first";
  // The first slab is used up and the two returned chunks are out again, so this Take has to begin
  // a second slab.
  void* next = pool.Take();
  EXPECT_EQ(pool.slabs(), 2u);
  std::vector<iovec> all;
  // The list still names chunks 3 and 9, which were taken again above, so each chunk goes back
  // exactly once. Release can drop the slabs only after that.
  for (void* chunk : taken) all.push_back({chunk, kChunk});
  all.push_back({next, kChunk});
  pool.GiveBack(all);
  pool.Release();
  EXPECT_EQ(pool.slabs(), 0u);
}

TEST(ChunkPool, ReleaseLeavesTheSlabsWhileAWriterHoldsAChunk) {
  ChunkPool pool(8192);
  FixedIOVWriter writer(&pool);
  // One byte more than three chunks hold, so the writer takes a fourth from the pool.
  const std::string bytes(3 * 8192 + 1, 'x');
  writer.CopyIn(bytes.data(), bytes.size());
  EXPECT_EQ(writer.iovs().size(), 4u);
  pool.Release();
  EXPECT_EQ(pool.slabs(), 1u);
  EXPECT_EQ(Contents(writer), bytes) << "the chunks still held are intact";
  writer.Free();
  pool.Release();
  EXPECT_EQ(pool.slabs(), 0u);
}

TEST(ChunkPool, SlabsMadeAheadServeTakeWhichAsksForMore) {
  constexpr size_t kChunk = 8192;
  constexpr size_t kPerSlab = ChunkPool::kSlabSize / kChunk;
  ChunkPool pool(kChunk);
  int begun = 0;
  pool.OnSlabBegun([&] { ++begun; });
  EXPECT_TRUE(pool.WantsSlab());
  // Makes the slabs before the first Take. After that WantsSlab turns false, since the pool is as
  // far ahead as it aims to be.
  for (size_t i = 0; i < ChunkPool::kSlabsAhead; ++i) pool.PrepareSlab();
  EXPECT_FALSE(pool.WantsSlab());
  EXPECT_EQ(pool.slabs(), ChunkPool::kSlabsAhead);
  std::vector<iovec> taken;
  // One chunk more than a slab holds: the first Take begins one prepared slab and the last Take
  // begins the next, hence two calls of the callback.
  for (size_t i = 0; i < kPerSlab + 1; ++i) taken.push_back({pool.Take(), kChunk});
  EXPECT_EQ(begun, 2) << "each slab begun is told";
  EXPECT_EQ(pool.slabs(), ChunkPool::kSlabsAhead) << "no slab was made in Take";
  EXPECT_TRUE(pool.WantsSlab());
  pool.GiveBack(taken);
  EXPECT_FALSE(pool.WantsSlab()) << "a slab's worth of free chunks is enough";
}

TEST(IOVHandler, AllocInitMakesChunksOf8192) {
  // The size is rounded up to whole chunks, but the last iovec states only the bytes used: 8193
  // gives a full chunk and one of length 1. Zero bytes give no chunk at all.
  for (const auto& [bytes, chunks, last] :
       {std::tuple<size_t, size_t, size_t>{8192, 1, 8192}, {8193, 2, 1}, {0, 0, 0}}) {
    IOVHandler handler;
    handler.AllocInit(bytes);
    ASSERT_EQ(handler.iovs().size(), chunks) << bytes;
    // back() on an empty list is undefined, and the case of zero bytes has an empty list.
    if (chunks > 0) {
      EXPECT_EQ(handler.iovs().back().iov_len, last);
    }
    EXPECT_EQ(handler.totalLength(), bytes);
  }
}

class IOVHandlerOverList : public testing::Test {
 protected:
  // Each byte holds its own offset, 0 to 29, which makes a wrong position visible. The iovecs have
  // lengths 10, 0, 10 and 10; the empty one at index 1 checks that the handler steps over it.
  IOVHandlerOverList() {
    std::iota(bytes_.begin(), bytes_.end(), 0);
    iovs_ = {MakeIov(bytes_.data(), 10), MakeIov(bytes_.data() + 10, 0),
             MakeIov(bytes_.data() + 10, 10), MakeIov(bytes_.data() + 20, 10)};
    handler_.SetUp(iovs_);
  }

  // The iovecs point into this array, so what the handler copies in changes it directly.
  std::array<char, 30> bytes_;
  std::vector<iovec> iovs_;
  IOVHandler handler_;
};

TEST_F(IOVHandlerOverList, CursorOnABoundaryStandsInTheNextIovec) {
  // Offset 10 is the end of the first iovec and the start of both the empty one and the one at
  // index 2. The cursor takes the one that has a byte to read. Offset 30 is the total length,
  // where no byte is left, and is refused.
  ASSERT_OK(handler_.SeekToOffset(10));
  EXPECT_EQ(handler_.cursorIndex(), 2u) << "past the empty one";
  EXPECT_EQ(handler_.cursorInner(), 0u);
  EXPECT_THAT(handler_.SeekToOffset(30), StatusIs(EINVAL));
}

TEST_F(IOVHandlerOverList, CopiesAcrossIovecs) {
  char out[12];
  // The arguments are the buffer, the count and then the offset: bytes 5 to 16, five from the
  // first iovec and seven from the third. The cursor ends at 5 + 12 = 17, where the next copy goes
  // in.
  ASSERT_OK(handler_.CopyOut(out, 12, 5));
  EXPECT_EQ(std::string(out, 12), std::string(bytes_.data() + 5, 12));
  EXPECT_EQ(handler_.cursorOffset(), 17u);
  const std::string patch = "ABCDEFGHIJKL";
  // Writes bytes 17 to 28, three into the third iovec and nine into the fourth.
  ASSERT_OK(handler_.CopyIn(patch.data(), 12, 17));
  EXPECT_EQ(std::string(bytes_.data() + 17, 12), patch);
  test::LogCapture log(Module::BulkLoadClient, TraceLevel::kError);
  // Two bytes from offset 29 would end at 31, one past the total of 30.
  EXPECT_THAT(handler_.CopyOut(out, 2, 29), StatusIs(EINVAL));
  EXPECT_TRUE(log.Contains("offset + byteCount <= totalLen_")) << log.Text();
  // The buffer has only 12 bytes, so the handler must refuse the 31 before it reads from it.
  EXPECT_THAT(handler_.CopyIn(out, 31, 0), StatusIs(EINVAL));

  char first[4], second[4];
  const iovec targets[] = {MakeIov(first, 4), MakeIov(second, 4)};
  // Up to 20 bytes are asked for from offset 8, but the targets hold 8 together, and the result is
  // the number copied. The first target is itself split, with two bytes from each side of the
  // empty iovec.
  EXPECT_EQ(handler_.CopyOutIovec(targets, 8, 20), 8u) << "the targets run out";
  EXPECT_EQ(std::string(first, 4) + std::string(second, 4), std::string(bytes_.data() + 8, 8));
}

TEST_F(IOVHandlerOverList, MapsWithoutCopying) {
  std::array<iovec, 3> out;
  int count = 0;
  // Bytes 5 to 24 are described by pieces of 5, 10 and 5 bytes that point into the source. The
  // empty iovec takes no entry, so three are enough.
  ASSERT_OK(handler_.Map(5, 20, out, &count));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(out[0].iov_base, bytes_.data() + 5);
  EXPECT_EQ(out[0].iov_len, 5u);
  EXPECT_EQ(out[2].iov_len, 5u);
  // With room for two entries, the pieces of 5 and 10 bytes are still filled in and counted. The
  // cursor stops at 5 + 15 = 20, the offset from which the rest can be mapped.
  EXPECT_THAT(handler_.Map(5, 20, std::span(out).first(2), &count), StatusIs(E2BIG));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(handler_.cursorOffset(), 20u) << "at the piece that did not fit";
}

}  // namespace
}  // namespace vorn::fs
