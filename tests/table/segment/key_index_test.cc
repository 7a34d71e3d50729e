// The key index's order, blocks and Bloom filter.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/iovec.h"
#include "support/status_matchers.h"
#include "table/segment/bloom_filter.h"
#include "table/segment/coding.h"
#include "table/segment/fixed_iov_writer.h"
#include "table/segment/key_order.h"
#include "table/segment/ldb_block_builder.h"
#include "table/segment/ldb_table_builder.h"

namespace vorn::fs {
namespace {

using test::StatusIs;

// Only the sign of Compare's result counts, so each result is reduced to -1, 0 or 1. The \xff
// against \x01 case would fail if bytes were compared as signed chars.
TEST(KeyOrder, UnsignedBytesAndPrefixFirst) {
  const struct {
    std::string a, b;
    int sign;
  } cases[] = {{"", "", 0},         {"", "a", -1},   {"ab", "abc", -1},  {"abc", "abd", -1},
               {"\xff", "\x01", 1}, {"b", "abc", 1}, {"same", "same", 0}};
  for (const auto& c : cases) {
    const int order = Compare(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " " << c.b;
  }
}

TEST(KeyOrder, SeparatorsAndSuccessors) {
  // The first differing byte is raised by one and the rest dropped, but only if the result stays
  // below limit. For abc and abe, c becomes d; for abc and abd, d would equal the limit, so the
  // key stays as it was. A start that is a prefix of limit also stays.
  const struct {
    std::string start, limit, separator;
  } separators[] = {{"abc", "abe", "abd"},
                    {"abc", "abd", "abc"},
                    {"ab", "abc", "ab"},
                    {"a\xff", "b", "a\xff"},
                    {"\x10zzz", "\x30", "\x11"}};
  for (const auto& c : separators) {
    std::string key = c.start;
    FindShortestSeparator(&key, c.limit);
    EXPECT_EQ(key, c.separator) << c.start << " " << c.limit;
  }
  // The first byte that is not \xff is raised and the tail cut, so abc becomes b. A key of only
  // \xff bytes, or an empty one, has no such byte and is left alone.
  const struct {
    std::string key, successor;
  } successors[] = {
      {"\xff\xff\x41", "\xff\xff\x42"}, {"abc", "b"}, {"\xff\xff", "\xff\xff"}, {"", ""}};
  for (const auto& c : successors) {
    std::string key = c.key;
    FindShortSuccessor(&key);
    EXPECT_EQ(key, c.successor);
  }
}

TEST(LDBBlockBuilder, EveryFifthEntryIsARestartStoredWhole) {
  FixedIOVWriter writer(64);
  LDBBlockBuilder block;
  block.InitBlockBuilder(&writer);
  std::vector<uint32_t> offsets;
  for (int i = 0; i < 11; ++i) {
    // Taken before Add, so this is where entry i begins; the restart array is checked against it
    // below.
    offsets.push_back(static_cast<uint32_t>(writer.CurrentOffset()));
    ASSERT_OK(block.Add("prefix" + std::to_string(10 + i), "v"));
  }
  // The last key added was prefix20, so prefix15 would step backwards.
  EXPECT_THAT(block.Add("prefix15", "v"), StatusIs(EINVAL)) << "keys ascend";
  BlockHandle handle;
  block.Finish(&handle);
  EXPECT_THAT(block.Add("zzz", "v"), StatusIs(EINVAL)) << "finished";
  const std::string bytes = IovsToString(writer.iovs());
  EXPECT_EQ(handle.offset, 0u);
  EXPECT_EQ(handle.size, bytes.size());
  ASSERT_EQ(DecodeFixed32(&bytes[bytes.size() - 4]), 3u);
  for (int point = 0; point < 3; ++point) {
    // The block ends in three 4-byte restart offsets and a 4-byte count, 16 bytes in all. Entries
    // 0, 5 and 10 are the restarts.
    const uint32_t restart = DecodeFixed32(&bytes[bytes.size() - 16 + 4 * point]);
    EXPECT_EQ(restart, offsets[5 * point]);
    EXPECT_EQ(bytes[restart], 0) << "shared 0 at entry " << 5 * point;
  }
  // An entry opens with the length it shares with the key before it: prefix14 shares the 7 bytes
  // of prefix1 with prefix13.
  EXPECT_NE(bytes[offsets[4]], 0) << "entry 4 shares its prefix";
}

TEST(LDBTableBuilder, ABlockHoldsAtLeastTenEntries) {
  LDBTableBuilder table(8192);
  const std::string big(1000, 'v');
  // Nine values of 1000 bytes already exceed the 8192-byte block size, yet the tenth entry must
  // still join the first block.
  for (int i = 0; i < 10; ++i) ASSERT_OK(table.Add("key" + std::to_string(i), big));
  ASSERT_OK(table.Add("key9x", "small"));
  const uint32_t size = table.Finish();
  const std::string index = IovsToString(table.indexWriter().iovs());
  EXPECT_EQ(size, index.size() + table.dataWriter().CurrentOffset());
  ASSERT_EQ(DecodeFixed32(&index[index.size() - 4]), 1u);
  uint32_t shared, unshared, valueLength;
  const char* p = index.data();
  const char* end = index.data() + index.size();
  // The first index entry is three varints, then the key, then an encoded BlockHandle as the
  // value. Nothing is shared at a restart, so the key is there in full.
  p = GetVarint32Ptr(p, end, &shared);
  p = GetVarint32Ptr(p, end, &unshared);
  p = GetVarint32Ptr(p, end, &valueLength);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, unshared), "key9") << "the separator of key9 and key9x";
  BlockHandle first;
  ASSERT_TRUE(first.DecodeFrom({p + unshared, valueLength}));
  EXPECT_EQ(first.offset, 0u);
  EXPECT_GT(first.size, 10000u) << "closed only after the 10th entry";
  EXPECT_EQ(table.NumEntries(), 11);
  EXPECT_THAT(table.Add("zzz", "v"), StatusIs(EINVAL)) << "finished";
}

TEST(LDBTableBuilder, EmptyIndexIsSixteenBytes) {
  LDBTableBuilder table(8192);
  EXPECT_EQ(table.Finish(), 16u);
  // Each empty block is one restart offset of 0 and a restart count of 1. The explicit length 8
  // keeps the zero bytes that a plain literal would end at.
  EXPECT_EQ(IovsToString(table.indexWriter().iovs()), std::string("\0\0\0\0\1\0\0\0", 8));
  EXPECT_EQ(IovsToString(table.dataWriter().iovs()), std::string("\0\0\0\0\1\0\0\0", 8));
}

TEST(BloomFilter, SizedToTheRows) {
  const struct {
    bool on;
    uint64_t rows;
    uint32_t bitsPerKey;
    uint64_t bytes;
    // Switched on, the size is rows * 7 / 8 rounded down, held between 1000 and 524288 bytes: 1144
    // rows give 1001. Switched off, 8000 bits are shared out among the rows, so 100 rows get 80
    // each and 8001 rows get 0, still with one probe.
    int probes;
  } cases[] = {
      {true, 0, 7, 1000, 4},          {true, 1143, 7, 1000, 4},     {true, 1144, 7, 1001, 4},
      {true, 2000, 7, 1750, 4},       {true, 599186, 7, 524287, 4}, {true, 599187, 7, 524288, 4},
      {true, 10000000, 7, 524288, 4}, {false, 0, 8000, 1000, 30},   {false, 100, 80, 1000, 30},
      {false, 8000, 1, 1000, 1},      {false, 8001, 0, 1000, 1}};
  for (const auto& c : cases) {
    const BloomFilter::Sizing sizing = BloomFilter::Size(c.on, c.rows);
    EXPECT_EQ(sizing.bitsPerKey, c.bitsPerKey) << c.on << " " << c.rows;
    EXPECT_EQ(sizing.arraySize, c.bytes) << c.on << " " << c.rows;
    EXPECT_EQ(sizing.probes, c.probes) << c.on << " " << c.rows;
  }
}

TEST(BloomFilter, SetsProbesBitsStartingAtTheKeysHash) {
  std::vector<uint8_t> bits(1000);
  BloomFilter::AddKey(bits, 1, "key");
  const uint64_t bit = BloomFilter::BloomHash("key") % 8000;
  // Bits count from the low end of each byte, so bit 13 would be value 32 in byte 1.
  EXPECT_EQ(bits[bit / 8], 1 << (bit % 8));
  int set = 0;
  for (uint8_t byte : bits) set += std::popcount(byte);
  EXPECT_EQ(set, 1);
  BloomFilter::AddKey(bits, 30, "other");
  set = 0;
  for (uint8_t byte : bits) set += std::popcount(byte);
  // The 30 probes may hit the same bit twice, so the count has only a lower bound.
  EXPECT_GT(set, 20);
  EXPECT_NE(BloomFilter::BloomHash("key"), BloomFilter::BloomHash("kez"));
}

}  // namespace
}  // namespace vorn::fs
