/*
 * Checks how a token record is cut to a byte range of its cluster, and how the records of two
 * neighbouring clusters are joined. The cut tests build a record, let FillTokenParamFragInfo
 * change it in place and compare the fragments with offsets worked out by hand. The merge tests
 * start from a pair that can be joined, change it a little in each case, and look at both records
 * after TieredTokenMerge. All of it runs on plain structs, without a client or a cluster.
 */
#include "file/tier/tokens.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace vorn::test {
namespace {

using fs::kTierPageSize;
using fs::StripeletTokenParam;

const fs::Fid kChunk = {2049, 16, 3};
const fs::Fid kBackend = {3000, 7, 1};

// An offloaded cluster of eight blocks, each stored in `clen` bytes (8192: not compressed).
StripeletTokenParam Offloaded(uint32_t clen, std::vector<uint32_t> frag_lengths) {
  StripeletTokenParam record;
  record.cluster.purged = true;
  for (int b = 0; b < 8; ++b) {
    record.cluster.blocks.push_back({.compressed = clen != kTierPageSize, .clen = clen});
  }
  // The fragments lie at 100000 and 200000 of their back-end file.
  for (const uint32_t length : frag_lengths) {
    const uint64_t at = 100000 * (record.numFrags + 1);
    record.frags[record.numFrags++] = {.fid = kBackend, .offset = at, .length = length};
  }
  return record;
}

using Cut = std::pair<uint64_t, uint32_t>;  // Offset in the back-end file and length.

// Reduces a record to what the cut changes, so that a case can state it as pairs. Only the first
// numFrags entries count; a fragment that the cut dropped is not compared.
std::vector<Cut> Cuts(const StripeletTokenParam& record) {
  std::vector<Cut> cuts;
  for (size_t f = 0; f < record.numFrags; ++f) {
    cuts.emplace_back(record.frags[f].offset, record.frags[f].length);
  }
  return cuts;
}

TEST(TokenCutTest, AHoleAndAClusterThatNeverLeftTheChunk) {
  StripeletTokenParam hole;
  // A record that is not purged and has no fragments is a hole for its whole length. Blocks are
  // counted in 8192 bytes: offset 8192 starts at block 1, and 16384 bytes span two blocks.
  ASSERT_TRUE(fs::FillTokenParamFragInfo(hole, kChunk, 3, 8192, 16384).ok());
  EXPECT_EQ(hole.numFrags, 0);
  EXPECT_EQ(hole.holeLength, 16384u);
  EXPECT_EQ(hole.totalLength, 16384u);
  EXPECT_EQ(hole.startBlockIdx, 1u);
  EXPECT_EQ(hole.numBlocks, 2u);

  StripeletTokenParam local = Offloaded(kTierPageSize, {65536});
  local.cluster.purged = false;
  ASSERT_TRUE(fs::FillTokenParamFragInfo(local, kChunk, 3, 8192, 100).ok());
  ASSERT_EQ(local.numFrags, 1);
  EXPECT_EQ(local.frags[0].fid, kChunk);
  // Without the purged flag the back-end fragment is replaced by the chunk itself. Cluster 3
  // begins at 3 * 65536 = 196608 in the chunk, so the read starts at 204800.
  EXPECT_EQ(local.frags[0].offset, 3u * 65536 + 8192);
  EXPECT_EQ(local.frags[0].length, 100u);
  EXPECT_EQ(local.totalLength, 100u);
  EXPECT_FALSE(local.isOffloaded);
}

// Offloaded clusters are cut to the stored bytes of the blocks asked for.
TEST(TokenCutTest, FragmentsAreCutToTheStoredRange) {
  // The range off and len counts uncompressed bytes within the cluster, while cuts and frag_length
  // count stored bytes. In each case total is frag_length plus hole_length.
  struct Case {
    const char* name;
    uint32_t clen;
    std::vector<uint32_t> frags;
    uint32_t off, len;
    std::vector<Cut> cuts;
    uint32_t frag_length, hole_length, total;
  } const cases[] = {
      {"within the first", 8192, {65536}, 8192, 8192, {{108192, 8192}}, 8192, 0, 8192},
      // Blocks 2 and 3 are stored at 6000 to 12000.
      {"compressed", 3000, {24000}, 16384, 16384, {{106000, 6000}}, 6000, 0, 6000},
      {"across both",
       8192,
       {20000, 45536},
       16384,
       8192,
       {{116384, 3616}, {200000, 4576}},
       8192,
       0,
       8192},
      {"from the start of the second",
       8192,
       {16384, 49152},
       16384,
       8192,
       {{200000, 8192}},
       8192,
       0,
       8192},
      {"beyond the data", 8192, {8192}, 16384, 8192, {}, 0, 8192, 8192},
      {"partly beyond the data", 8192, {20000}, 16384, 8192, {{116384, 3616}}, 3616, 4576, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StripeletTokenParam record = Offloaded(c.clen, c.frags);
    // For "across both" the stored range is 16384 to 24576. The first fragment ends at 20000 and
    // gives 3616 bytes from 116384; the other 4576 come from the start of the second. In "partly
    // beyond the data" there is no second fragment, so the same 4576 bytes become the hole.
    ASSERT_TRUE(fs::FillTokenParamFragInfo(record, kChunk, 0, c.off, c.len).ok());
    EXPECT_EQ(Cuts(record), c.cuts);
    EXPECT_EQ(record.fragLength, c.frag_length);
    EXPECT_EQ(record.holeLength, c.hole_length);
    EXPECT_EQ(record.totalLength, c.total);
    EXPECT_EQ(record.compressed, c.clen != kTierPageSize);
  }
}

TEST(TokenCutTest, APurgedClusterWithoutFragmentsOrWithTooFewBlocksFails) {
  // With the purged flag set, missing fragments are an error and not a hole, since the data has
  // left the chunk.
  StripeletTokenParam bare = Offloaded(kTierPageSize, {});
  EXPECT_EQ(fs::FillTokenParamFragInfo(bare, kChunk, 0, 0, 8192).code(), EIO);
  StripeletTokenParam short_cluster = Offloaded(kTierPageSize, {65536});
  // Blocks 0 and 1 remain, but 16384 bytes from offset 8192 need blocks 1 and 2.
  short_cluster.cluster.blocks.resize(2);
  EXPECT_EQ(fs::FillTokenParamFragInfo(short_cluster, kChunk, 0, 8192, 16384).code(), EIO);
}

// Two offloaded clusters stored one after the other in one fragment, under one token.
std::pair<StripeletTokenParam, StripeletTokenParam> Neighbours() {
  StripeletTokenParam prev = Offloaded(kTierPageSize, {65536});
  StripeletTokenParam next = Offloaded(kTierPageSize, {65536});
  // The first fragment covers 100000 to 165536, so the next one begins exactly where it ends.
  next.frags[0].offset = prev.frags[0].offset + 65536;
  for (StripeletTokenParam* record : {&prev, &next}) {
    record->isOffloaded = true;
    // The record and its fragment carry different expiries, so that a case can change either one
    // alone.
    record->tokenExpiryTime = 5000;
    record->frags[0].token = "token";
    record->frags[0].tokenExpiryTime = 6000;
  }
  return {prev, next};
}

TEST(TokenMergeTest, OnlyAFragmentThatContinuesThePreviousOneUnderItsTokenIsMerged) {
  struct Case {
    const char* name;
    void (*edit)(StripeletTokenParam& prev, StripeletTokenParam& next);
    bool merged;
  } const cases[] = {
      {"neighbours", [](auto&, auto&) {}, true},
      {"a hole", [](auto&, auto& next) { next.holeLength = 10; }, false},
      {"one never offloaded", [](auto&, auto& next) { next.isOffloaded = false; }, false},
      {"both never offloaded, other expiries",
       [](auto& prev, auto& next) {
         // Expiries do not count when neither cluster was offloaded, so the pair still merges with
         // both of them changed.
         prev.isOffloaded = next.isOffloaded = false;
         next.tokenExpiryTime = next.frags[0].tokenExpiryTime = 1;
       },
       true},
      {"another expiry", [](auto&, auto& next) { next.tokenExpiryTime = 1; }, false},
      {"another file", [](auto&, auto& next) { next.frags[0].fid.uniq = 9; }, false},
      {"another fragment expiry", [](auto&, auto& next) { next.frags[0].tokenExpiryTime = 1; },
       false},
      {"another token", [](auto&, auto& next) { next.frags[0].token = "other"; }, false},
      {"per VCD, another VCD",
       [](auto& prev, auto& next) {
         prev.perVcdToken = next.perVcdToken = true;
         next.cluster.lvcdid.sequence = 2;
       },
       false},
      {"per VCD, the same VCD",
       [](auto& prev, auto& next) {
         prev.perVcdToken = next.perVcdToken = true;
         // With tokens per VCD the VCD's id decides, and different token strings do not prevent
         // the merge.
         next.frags[0].token = "other";
       },
       true},
      {"a gap", [](auto&, auto& next) { next.frags[0].offset += 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [prev, next] = Neighbours();
    c.edit(prev, next);
    fs::TieredTokenMerge(prev, next);
    EXPECT_EQ(next.merged, c.merged);
    // A merge lengthens the previous fragment over both clusters, to 131072 bytes, and keeps its
    // former 65536 in ownLastLength. A refused merge must leave both values as they were.
    EXPECT_EQ(prev.frags[0].length, c.merged ? 2u * 65536 : 65536u);
    EXPECT_EQ(prev.ownLastLength, c.merged ? 65536u : 0u);
  }
}

}  // namespace
}  // namespace vorn::test
