// The byte coding and the chunked buffers that segment content is built in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "base/iovec.h"
#include "support/log_capture.h"
#include "support/status_matchers.h"
#include "table/segment/coding.h"
#include "table/segment/fixed_iov_writer.h"
#include "table/segment/iov_handler.h"

namespace vorn::fs {
namespace {

using test::StatusIs;

std::string Contents(const FixedIOVWriter& writer) { return IovsToString(writer.iovs()); }

TEST(Coding, VarintsRoundTripAtEveryWidth) {
  const struct {
    uint32_t value;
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
    const char* end = GetVarint32Ptr(c.bytes.data(), c.bytes.data() + c.bytes.size(), &decoded);
    EXPECT_EQ(end, c.bytes.data() + c.bytes.size());
    EXPECT_EQ(decoded, c.value);
  }
}

TEST(Coding, MalformedVarintsAreRefused) {
  uint32_t value = 0;
  const std::string fiveMore = "\xff\xff\xff\xff\xff\x01";
  EXPECT_EQ(GetVarint32Ptr(fiveMore.data(), fiveMore.data() + fiveMore.size(), &value), nullptr)
      << "a fifth byte with the high bit set";
  const std::string cut = "\x80\x80";
  EXPECT_EQ(GetVarint32Ptr(cut.data(), cut.data() + cut.size(), &value), nullptr);
  EXPECT_EQ(GetVarint32Ptr(cut.data(), cut.data(), &value), nullptr);
}

TEST(Coding, FixedWordsAreLittleEndian) {
  FixedIOVWriter writer(3);  // words cross chunks
  PutFixed32(&writer, 0x04030201);
  PutFixed16(&writer, 0x0605);
  EXPECT_EQ(Contents(writer), "\x01\x02\x03\x04\x05\x06");
  std::string text;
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
  writer.CopyIn(expected.data(), 32 * 16);
  const void* firstChunk = writer.iovs()[0].iov_base;
  EXPECT_EQ(writer.capacity(), 32);
  writer.CopyIn(expected.data() + 32 * 16, 16);
  EXPECT_EQ(writer.capacity(), 64) << "the 33rd chunk moves the list to the heap";
  EXPECT_EQ(writer.iovs()[0].iov_base, firstChunk);
  EXPECT_EQ(writer.CurrentOffset(), 33u * 16);
  EXPECT_EQ(Contents(writer), expected);
  FixedIOVWriter moved(std::move(writer));
  EXPECT_EQ(Contents(moved), expected);
  moved.Free();
  EXPECT_EQ(moved.CurrentOffset(), 0u);
  EXPECT_EQ(moved.capacity(), 32);
}

TEST(IOVHandler, AllocInitMakesChunksOf8192) {
  for (const auto& [bytes, chunks, last] :
       {std::tuple<size_t, size_t, size_t>{8192, 1, 8192}, {8193, 2, 1}, {0, 0, 0}}) {
    IOVHandler handler;
    handler.AllocInit(bytes);
    ASSERT_EQ(handler.iovs().size(), chunks) << bytes;
    if (chunks > 0) {
      EXPECT_EQ(handler.iovs().back().iov_len, last);
    }
    EXPECT_EQ(handler.totalLength(), bytes);
  }
}

class IOVHandlerOverList : public testing::Test {
 protected:
  IOVHandlerOverList() {
    std::iota(bytes_.begin(), bytes_.end(), 0);
    iovs_ = {MakeIov(bytes_.data(), 10), MakeIov(bytes_.data() + 10, 0),
             MakeIov(bytes_.data() + 10, 10), MakeIov(bytes_.data() + 20, 10)};
    handler_.SetUp(iovs_);
  }

  std::array<char, 30> bytes_;
  std::vector<iovec> iovs_;
  IOVHandler handler_;
};

TEST_F(IOVHandlerOverList, CursorOnABoundaryStandsInTheNextIovec) {
  ASSERT_OK(handler_.SeekToOffset(10));
  EXPECT_EQ(handler_.cursorIndex(), 2u) << "past the empty one";
  EXPECT_EQ(handler_.cursorInner(), 0u);
  EXPECT_THAT(handler_.SeekToOffset(30), StatusIs(EINVAL));
}

TEST_F(IOVHandlerOverList, CopiesAcrossIovecs) {
  char out[12];
  ASSERT_OK(handler_.CopyOut(out, 12, 5));
  EXPECT_EQ(std::string(out, 12), std::string(bytes_.data() + 5, 12));
  EXPECT_EQ(handler_.cursorOffset(), 17u);
  const std::string patch = "ABCDEFGHIJKL";
  ASSERT_OK(handler_.CopyIn(patch.data(), 12, 17));
  EXPECT_EQ(std::string(bytes_.data() + 17, 12), patch);
  test::LogCapture log(Module::BulkLoadClient, TraceLevel::kError);
  EXPECT_THAT(handler_.CopyOut(out, 2, 29), StatusIs(EINVAL));
  EXPECT_TRUE(log.Contains("offset + byteCount <= totalLen_")) << log.Text();
  EXPECT_THAT(handler_.CopyIn(out, 31, 0), StatusIs(EINVAL));

  char first[4], second[4];
  const iovec targets[] = {MakeIov(first, 4), MakeIov(second, 4)};
  EXPECT_EQ(handler_.CopyOutIovec(targets, 8, 20), 8u) << "the targets run out";
  EXPECT_EQ(std::string(first, 4) + std::string(second, 4), std::string(bytes_.data() + 8, 8));
}

TEST_F(IOVHandlerOverList, MapsWithoutCopying) {
  std::array<iovec, 3> out;
  int count = 0;
  ASSERT_OK(handler_.Map(5, 20, out, &count));
  ASSERT_EQ(count, 3);
  EXPECT_EQ(out[0].iov_base, bytes_.data() + 5);
  EXPECT_EQ(out[0].iov_len, 5u);
  EXPECT_EQ(out[2].iov_len, 5u);
  EXPECT_THAT(handler_.Map(5, 20, std::span(out).first(2), &count), StatusIs(E2BIG));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(handler_.cursorOffset(), 20u) << "at the piece that did not fit";
}

}  // namespace
}  // namespace vorn::fs
