#include "base/compressor.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "base/strings.h"
#include "base/xor_crc32.h"
#include "support/stream_capture.h"

namespace vorn::fs {
namespace {

constexpr uint8_t kLzf = CompressionType::kLzf;
constexpr uint8_t kLz4 = CompressionType::kLz4;
constexpr uint8_t kZlib = CompressionType::kZlib;

std::string Repeat(std::string_view piece, size_t times) {
  return Join(std::vector(times, piece), "");
}

std::string RandomBytes(size_t size, unsigned alphabet, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() % alphabet);
  return bytes;
}

std::string TextBlock() {
  std::mt19937 random(1);
  std::string text = RandomBytes(100, 256, random);
  while (text.size() < CompressChunkSize) text += "row " + std::to_string(random() % 40) + " is; ";
  return text.substr(0, CompressChunkSize);
}

// Bytes in allocations of exactly their size, so that the address sanitizer sees an overrun.
struct Pieces {
  explicit Pieces(std::string_view bytes, size_t split = 0)
      : first(bytes.begin(), split == 0 ? bytes.end() : bytes.begin() + split),
        second(bytes.begin() + first.size(), bytes.end()) {
    iovs.push_back({first.data(), first.size()});
    if (split != 0) iovs.push_back({second.data(), second.size()});
  }

  std::vector<char> first;
  std::vector<char> second;
  std::vector<iovec> iovs;
};

struct Outcome {
  bool operator==(const Outcome&) const = default;

  int code = 0;
  std::string bytes;
  uint32_t checksum = 0;
};

Outcome Encode(uint8_t type, std::string_view data, size_t split = 0, size_t room = 8192) {
  const Pieces in(data);
  const Pieces out(std::string(room, '?'), split);
  Outcome block;
  uint16_t length = 0;
  block.code =
      Compressor::Compress(type, in.first.data(), data.size(), out.iovs, &length, &block.checksum);
  block.bytes = IovsToString(out.iovs).substr(0, length);
  return block;
}

Outcome Decode(uint8_t type, std::string_view block, size_t wanted, size_t split = 0) {
  std::vector<char> out(CompressChunkSize);
  const int code = Compressor::Decompress(type, Pieces(block, split).iovs, out.data(), wanted);
  return {code, std::string(out.data(), std::max(code, 0))};
}

TEST(XorCrc32Test, IsTheXorOfLittleEndianWords) {
  EXPECT_EQ(XorCrc32::Compute("abc"), 6513249u);
  EXPECT_EQ(XorCrc32::ComputeUnalign(reinterpret_cast<const uint8_t*>("_abc"), 1, 3), 1667391744u);

  const std::string text = TextBlock();
  uint32_t expected = 0;
  for (size_t size = 0; size < 200; ++size) {
    const Pieces pieces(std::string_view(text).substr(0, size + 9), size / 3 + 1);
    EXPECT_EQ(XorCrc32::Compute(pieces.iovs, 5, size), expected) << size;
    expected ^= uint32_t{static_cast<uint8_t>(text[5 + size])} << (size % 4 * 8);
  }
}

TEST(LzfTest, EncodesToTheByte) {
  EXPECT_EQ(ToHex(Encode(kLzf, std::string(8192, '\0')).bytes),
            "0000" + Repeat("e0ff00", 31) + "6000010000");
  EXPECT_EQ(ToHex(Encode(kLzf, Repeat("abc", 6)).bytes), "02616263e00402016263");
  EXPECT_EQ(Encode(CompressionType::kDefault, TextBlock()), Encode(kLzf, TextBlock()));

  // A limit of 17 lets the match run on over the two bytes that otherwise stay literals.
  EXPECT_EQ(ToHex(Encode(kLzf, std::string(19, 'a')).bytes), "0061e00700016161");
  EXPECT_EQ(ToHex(Encode(kLzf, std::string(20, 'a')).bytes), "0061e00a00");
}

TEST(LzfTest, RoundTripsEverySizeAndDensity) {
  std::mt19937 random(2);
  int compressed = 0;
  for (size_t size = 1; size <= CompressChunkSize; size += 1 + size / 100) {
    const std::string data = RandomBytes(size, 1 + random() % 8, random);
    const Outcome block = Encode(kLzf, data);
    if (block.code == -E2BIG) continue;
    ++compressed;
    EXPECT_LE(block.bytes.size(), size - size / 8);
    EXPECT_EQ(Decode(kLzf, block.bytes, size).bytes, data);
  }
  EXPECT_GT(compressed, 200);
}

TEST(LzfTest, RefusesWhatCannotBeABlock) {
  using namespace std::string_literals;
  for (const std::string& block : {"\0a\x20\x01"s, "\0a\x20"s, "\0a\xe0\x01"s, "\x02xy"s, ""s,
                                   Repeat("\0a"s, 4096), Repeat("\0a"s, 32769)}) {
    EXPECT_EQ(Decode(kLzf, block, 1).code, -E2BIG) << ToHex(block.substr(0, 8));
  }

  char out[CompressChunkSize];
  const iovec run = MakeIov("\0a", 2);
  EXPECT_EQ(Compressor::Decompress(kLzf, std::vector(3, run), out, 1), -E2BIG);
  EXPECT_EQ(Compressor::Decompress(kLzf, std::vector{iovec{}, run}, out, 1), -E2BIG);
  EXPECT_EQ(test::Captured(stdout, [&] { out[0] = Decode(kLzf, "\0a"s, 2).code == -52; }),
            "inflate EBADE: ret:1 outLen:2\n");
  EXPECT_TRUE(out[0]);
}

TEST(LzfTest, StopsSoonAfterTheWantedBytes) {
  const Pieces block(Encode(kLzf, std::string(8192, 'x')).bytes);
  std::string out(CompressChunkSize, '?');
  EXPECT_EQ(Compressor::Decompress(kLzf, block.iovs, out.data(), 300), 300);
  EXPECT_GE(out.find('?'), 300u);
  EXPECT_LE(out.rfind('x'), 300u + 264);
}

TEST(Lz4Test, DecodesExactlyOneChunkWhateverFollows) {
  using namespace std::string_literals;
  const std::string block = "\x1fz\x01\x00"s + std::string(32, '\xff') + "\x07\x50vwxyz";
  const std::string data = std::string(8187, 'z') + "vwxyz";
  EXPECT_EQ(Decode(kLz4, block, 8192).bytes, data);
  EXPECT_EQ(Decode(kLz4, block + "trailing bytes", 8192).bytes, data);
  EXPECT_EQ(Decode(kLz4, block, 10).code, 10);
  EXPECT_EQ(Decode(kLz4, block, 8193).code, -52);
  EXPECT_EQ(Decode(kLz4, block.substr(0, block.size() - 1), 8192).code, -52);
  EXPECT_EQ(Decode(kLz4, Encode(kLz4, std::string(4096, 'z')).bytes, 4096).code, -52);
}

TEST(ZlibTest, TellsACutBlockFromAShortOne) {
  const std::string block = Encode(kZlib, std::string(4096, 'z')).bytes;
  EXPECT_EQ(block[0], '\x58') << "deflate with an 8 KiB window";
  EXPECT_EQ(Decode(kZlib, block.substr(0, block.size() - 1), 4096).code, -3);
  EXPECT_EQ(Decode(kZlib, block, 4097).code, -52);
}

TEST(CompressorTest, KnowsFourIds) {
  EXPECT_EQ(Encode(4, TextBlock()).code, -EINVAL);
  EXPECT_EQ(Decode(4, "block", 1).code, -EINVAL);
  EXPECT_STREQ(CompressionName(4), "unknown");
  EXPECT_TRUE(CompressionType::Equal(0, 1) && CompressionType::GreaterThanEqual(0, 1));
}

class CodecTest : public testing::TestWithParam<uint8_t> {};

TEST_P(CodecTest, ABlockIsTheSameWhereverItIsSplit) {
  const std::string data = TextBlock();
  const Outcome block = Encode(GetParam(), data);
  ASSERT_EQ(block.code, 0);
  EXPECT_EQ(block.checksum, XorCrc32::Compute(block.bytes));
  for (size_t split = 0; split <= block.bytes.size(); ++split) {
    ASSERT_EQ(Encode(GetParam(), data, split), block) << split;
    ASSERT_EQ(Decode(GetParam(), block.bytes, data.size(), split).bytes, data) << split;
  }
}

TEST_P(CodecTest, LeavesAloneWhatIsNotWorthStoring) {
  std::mt19937 random(3);
  const std::string noise = RandomBytes(8192, 256, random);
  EXPECT_EQ(Encode(GetParam(), noise).code, -E2BIG);
  EXPECT_EQ(Encode(GetParam(), noise.substr(0, 7300) + std::string(892, 'a')).code, -E2BIG);
  EXPECT_EQ(Encode(GetParam(), noise.substr(0, 6700) + std::string(1492, 'a')).code, 0);
  EXPECT_EQ(Encode(GetParam(), std::string(8193, 'a')).code, -E2BIG);
  EXPECT_EQ(Encode(GetParam(), "abc").code, -E2BIG);
  EXPECT_EQ(Encode(GetParam(), "").code, -E2BIG);
  for (size_t room = 2; room < 200; ++room) {
    EXPECT_EQ(Encode(GetParam(), TextBlock(), room / 2, room).code, -E2BIG);
  }
}

TEST_P(CodecTest, DamagedBlocksStayInBounds) {
  const std::string sound = Encode(GetParam(), TextBlock()).bytes;
  std::mt19937 random(4);
  int refused = 0;
  test::Captured(stdout, [&] {
    for (int round = 0; round < 3000; ++round) {
      std::string block = sound.substr(0, round % 2 ? sound.size() : 1 + random() % sound.size());
      for (int flips = random() % 4; flips > 0; --flips) block[random() % block.size()] = random();
      refused += Decode(GetParam(), block, 8192, random() % block.size()).code < 0;
    }
  });
  EXPECT_GT(refused, 1500);
}

TEST_P(CodecTest, ThreadsDoNotShareScratchMemory) {
  const std::string data = TextBlock();
  const uint8_t type = GetParam();
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(Decode(type, Encode(type, data).bytes, data.size(), 7).bytes, data);
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(All, CodecTest, testing::Values(kLzf, kLz4, kZlib),
                         [](const auto& info) { return CompressionName(info.param); });

}  // namespace
}  // namespace vorn::fs
