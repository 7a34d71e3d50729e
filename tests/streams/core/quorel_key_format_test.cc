/*
 * Checks the row keys of a stream's table byte for byte, both building and decoding them. A row
 * key starts with the byte 3 and a letter for its kind, and its numbers are lower-case hex of
 * fixed width, so that keys sort in the order of their numbers. A message key may carry extra
 * characters after its offset that hold a message count. Encoders that take a partition id can
 * fail with EINVAL; decoders report a kind or a bool and fill in the parts.
 */
#include "streams/core/quorel_key_format.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/quorelserver.pb.h"

namespace vorn::fs {
namespace {

using K = QuorelKeyFormat;

// The lead byte is joined on as a string of its own. Written in one literal, a following a or c
// would be read as part of the hex escape, as in \x03a.
std::string B(std::string_view rest) { return std::string(1, '\x03') + std::string(rest); }

TEST(QuorelKeyFormat, BuildsEveryKeyOfTheWorkedExample) {
  // Topic orders, partition 5, uniquifier 42, offset 1000, group g1, message key k1.
  EXPECT_EQ(*K::EncodeMsgKey("orders", 5, 42, 1000, false),
            B("p005torders:0000002a00000000000003e8"));
  // One lead byte, 4 for p005, 1 for t, 6 for orders, 1 for the colon, 8 for the uniquifier and 16
  // for the offset make 37.
  EXPECT_EQ(K::EncodeMsgKey("orders", 5, 42, 1000, false)->size(), 37u);
  // The last argument appends two zero bytes, the size of the shortest message count.
  EXPECT_EQ(*K::EncodeMsgKey("orders", 5, 42, 1000, true),
            B("p005torders:0000002a00000000000003e8") + std::string(2, '\0'));
  // Without an offset the key gets the largest one, INT64_MAX, so it sorts after the messages of
  // that partition and uniquifier.
  EXPECT_EQ(*K::EncodeMsgKey("orders", 5, 42), B("p005torders:0000002a7fffffffffffffff"));
  EXPECT_EQ(*K::EncodeMsgKey("orders", 5, 42, true),
            B("p005torders:0000002a7fffffffffffffff") + std::string(2, '\0'));
  EXPECT_EQ(K::EncodeTopicMetaKey("orders"), B("Torders"));
  EXPECT_EQ(K::EncodeTopicMetaKey("orders", true), B("T(orders)"));
  EXPECT_EQ(K::EncodeTopicLcKey("orders", 42), B("Ltorders:0000002a"));
  EXPECT_EQ(K::EncodeTopicAssignKey("orders", 42, "g1"), B("atorders:0000002aGg1"));
  EXPECT_EQ(*K::EncodeListenerCommitOffsetKey("orders", 42, 5, "g1"),
            B("ctorders:0000002ap005Gg1"));
  // The message key is followed by a colon, 16 digits of offset and one digit for the flag.
  EXPECT_EQ(*K::EncodeIndexRowKey(5, "orders", 42, "k1", 1000, 1),
            B("p005torders:0000002ak1:00000000000003e81"));
  EXPECT_EQ(K::EncodeIdempotentProducerKey(), B("ip"));
  EXPECT_EQ(*K::EncodeFeedId(5), B("p005"));
  // Here the uniquifier is hex without leading zeros and there is no lead byte, unlike in the row
  // keys.
  EXPECT_EQ(K::EncodeTopicKeyFromTopicNameAndUniq("orders", 42), "orders:2a");
  std::string start, end;
  ASSERT_TRUE(K::EncodeIndexRowKeyBoundaries(5, "orders", 42, &start, &end).ok());
  EXPECT_EQ(start, B("p005torders:0000002a"));
  // The end is the prefix for the next uniquifier, 42 + 1 = 43 or 2b, so all keys with uniquifier
  // 2a sort before it.
  EXPECT_EQ(end, B("p005torders:0000002b"));
  ASSERT_TRUE(K::EncodeIndexRowKeyBoundaries(5, "orders", -1, &start, &end).ok());
  EXPECT_EQ(end, B("p005torders:00000000"));
  K::EncodeTopicMetaBoundaries(&start, &end);
  // The end is the next letter, T to U, so the range takes in every topic name without knowing any
  // of them.
  EXPECT_EQ(start + end, B("T") + B("U"));
  K::EncodeTopicLcBoundaries(&start, &end);
  EXPECT_EQ(start + end, B("L") + B("M"));
  K::EncodeTopicAssignBoundaries(&start, &end);
  EXPECT_EQ(start + end, B("a") + B("b"));
}

TEST(QuorelKeyFormat, RefusesPartitionIdsThatDoNotFitThreeDigits) {
  // 0x1000 is the first id that needs four digits, which would push all later fields one place
  // along. The largest that fits, 0xfff, is accepted below.
  for (const int32_t bad : {-1, -5, 0x1000, 0x7fffffff}) {
    EXPECT_EQ(K::EncodeMsgKey("t", bad, 1, 0, false).code(), EINVAL) << bad;
    EXPECT_EQ(K::EncodeMsgKey("t", bad, 1).code(), EINVAL) << bad;
    EXPECT_EQ(K::EncodeFeedId(bad).code(), EINVAL) << bad;
    EXPECT_EQ(K::EncodeListenerCommitOffsetKey("t", 1, bad, "g").code(), EINVAL) << bad;
    EXPECT_EQ(K::EncodeIndexRowKey(bad, "t", 1, "k", 0, 0).code(), EINVAL) << bad;
  }
  EXPECT_EQ(*K::EncodeMsgKey("t", 0xfff, 1, 0, false), B("pffftt:000000010000000000000000"));
}

TEST(QuorelKeyFormat, DecodesMessageKeysAndTellsInfinityApart) {
  K::MsgKeyParts parts;
  // A negative uniquifier is written as its 32-bit pattern, -2 as fffffffe, and has to come back
  // with its sign.
  const std::string key = *K::EncodeMsgKey("orders", 5, -2, 0, false);
  ASSERT_EQ(K::DecodeMsgKey(key, &parts), K::MsgKeyKind::kMessage);
  EXPECT_EQ(parts.topic, "orders");
  EXPECT_EQ(parts.partition, 5);
  EXPECT_EQ(parts.uniq, -2);
  EXPECT_EQ(parts.offset, 0);
  EXPECT_EQ(parts.seq_prefix, B("p005torders:fffffffe"));
  // The key has the form of a message key; only the offset INT64_MAX sets it apart.
  ASSERT_EQ(K::DecodeMsgKey(*K::EncodeMsgKey("o", 1, 1), &parts), K::MsgKeyKind::kInfinity);
  EXPECT_EQ(parts.offset, INT64_MAX);

  struct Case {
    std::string key;
    const char* why;
  };
  // Apart from the empty one, each key breaks a single rule of a valid message key. The encoder
  // writes lower-case hex, and the decoder takes nothing else.
  const Case others[] = {
      {"", "empty"},
      {B("p00Atx:0000002a00000000000003e8"), "upper-case hex in the partition"},
      {B("p005tx:0000002A00000000000003e8"), "upper-case hex in the uniquifier"},
      {B("p005tx:0000002a00000000000003E8"), "upper-case hex in the offset"},
      {B("p005t:0000002a00000000000003e8"), "empty topic"},
      {B("p005tx0000002a00000000000003e8"), "no ':'"},
      {B("p005tx:0000002a00000000000003e"), "offset one digit short"},
      {"\x04p005tx:0000002a00000000000003e8", "another lead byte"},
      {B("q005tx:0000002a00000000000003e8"), "another letter"},
  };
  for (const Case& c : others) {
    EXPECT_EQ(K::DecodeMsgKey(c.key, &parts), K::MsgKeyKind::kOther) << c.why;
    EXPECT_EQ(K::DecodeMsgCount(c.key), 0u) << c.why;
  }
  int32_t partition = -1;
  // The key ends right after the t, so decoding fails, but 00a has already been stored as 10. A
  // caller must not expect its outputs to be untouched after a failure. Null is passed for parts
  // that are not wanted.
  EXPECT_FALSE(K::DecodeSeqPrefix(B("p00at"), nullptr, &partition, nullptr, nullptr));
  EXPECT_EQ(partition, 10) << "written as soon as it decodes";
}

TEST(QuorelKeyFormat, CountCharactersPutTheLowBitsFirst) {
  struct Case {
    uint32_t count;
    const char* chars;
  };
  // The count is split into groups of 7 bits, lowest first, with 128 added to each group but the
  // last. Each resulting byte becomes two characters, low half first, each half added to '0'. For
  // 200 the low group is 72 and gets 128 added, making 0xc8: 8 gives '8' and 12 gives '<'. The
  // remaining 1 gives \"10\", so the whole is \"8<10\".
  const Case cases[] = {{0, "00"},       {1, "10"},
                        {3, "30"},       {64, "04"},
                        {127, "?7"},     {128, "0810"},
                        {200, "8<10"},   {16384, "080810"},
                        {16383, "???7"}, {0xffffffffu, "?????????0"}};
  for (const Case& c : cases) {
    std::string out;
    const size_t written = K::EncodeMsgCount(c.count, &out);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(out, c.chars) << c.count;
    EXPECT_EQ(K::DecodeCount(out), c.count) << c.count;
    EXPECT_EQ(K::EncodeGetNumBytes(c.count), out.size()) << c.count;
  }
  // Every further 7 bits cost two more characters, so the length steps up at 128 and at 16384.
  EXPECT_EQ(K::EncodeGetNumBytes(127), 2u);
  EXPECT_EQ(K::EncodeGetNumBytes(128), 4u);
  EXPECT_EQ(K::EncodeGetNumBytes(16383), 4u);
  EXPECT_EQ(K::EncodeGetNumBytes(16384), 6u);
  EXPECT_EQ(K::DecodeCount("301"), 3u) << "an odd last character is ignored";

  const std::string stored = *K::EncodeMsgKey("orders", 5, 42, 1000, false) + "30";
  EXPECT_EQ(K::DecodeMsgCount(stored), 3u);
  EXPECT_EQ(K::DecodeMsgCount(*K::EncodeMsgKey("orders", 5, 42, 1000, false) + "04"), 64u);
  // A key without count characters also gives 0, the same result as for a key that does not
  // decode.
  EXPECT_EQ(K::DecodeMsgCount(*K::EncodeMsgKey("orders", 5, 42, 1000, false)), 0u);
  K::MsgKeyParts parts;
  // Starts at a value that is not the answer, so the check shows that it was written.
  uint32_t count = 99;
  EXPECT_TRUE(K::DecodeSeqPrefixAndMsgCount(stored, &parts, &count));
  EXPECT_EQ(count, 3u);
  // The count is a required output here: without a place for it, the call fails even on a good
  // key.
  EXPECT_FALSE(K::DecodeSeqPrefixAndMsgCount(stored, &parts, nullptr));
  EXPECT_EQ(K::DecodeMsgKey(stored, &parts), K::MsgKeyKind::kMessage);
  EXPECT_EQ(parts.offset, 1000) << "count characters are no part of the offset";
  // The bare key is a prefix of the stored one and so sorts just before it, which lets a scan that
  // starts at the bare key still meet the row.
  EXPECT_LT(*K::EncodeMsgKey("orders", 5, 42, 1000, false), stored);
}

TEST(QuorelKeyFormat, NextKeyAddsToTheDecodedOffset) {
  const std::string key = *K::EncodeMsgKey("orders", 5, 42, 1000, false) + "30";
  // 1000 + 3 = 1003, and the count characters of the old key are not carried over.
  EXPECT_EQ(*K::GetNextMsgKey(key, 3), *K::EncodeMsgKey("orders", 5, 42, 1003, false));
  EXPECT_EQ(K::GetNextMsgKey("nonsense", 1).code(), EINVAL);
  EXPECT_EQ(*K::GetInfinityKeyFromSeqPrefix(B("p005torders:0000002a")),
            *K::EncodeMsgKey("orders", 5, 42));
  // The colon stands at index 12, after the lead byte, p005, t and the six letters of orders. A
  // key without the two bytes kept for a count is refused.
  EXPECT_EQ(*K::VerifyBytesForMsgCountKey(*K::EncodeMsgKey("orders", 5, 42, 7, true)), 12u);
  EXPECT_EQ(K::VerifyBytesForMsgCountKey(*K::EncodeMsgKey("orders", 5, 42, 7, false)).code(),
            EINVAL);
}

TEST(QuorelKeyFormat, DecodesTheOtherKinds) {
  std::string_view topic, uniq;
  std::string group;
  // The topic and uniquifier come back as views into the key, so keys whose parts are read
  // afterwards are kept in variables. Temporaries are passed only where no view is looked at
  // later; the group is a string of its own.
  const std::string meta = B("To"), lc = B("Ltorders:0000002a"), assign = B("atorders:0000002aGg1");
  EXPECT_TRUE(K::DecodeTopicMetaKey(meta, &topic));
  EXPECT_EQ(topic, "o");
  EXPECT_FALSE(K::DecodeTopicMetaKey(B("T"), &topic));
  EXPECT_TRUE(K::DecodeTopicLcKey(lc, &topic, &uniq));
  EXPECT_EQ(topic, "orders");
  EXPECT_EQ(uniq, "0000002a");
  EXPECT_FALSE(K::DecodeTopicLcKey(B("Ltordersxyz0"), &topic, &uniq)) << "13 bytes, no ':'";
  const std::string short_name = B("Lto:0000002ab");
  // One character more after the eight digits of the uniquifier does not stop the decoding.
  EXPECT_TRUE(K::DecodeTopicLcKey(short_name, &topic, &uniq));
  EXPECT_EQ(topic, "o");
  EXPECT_FALSE(K::DecodeTopicLcKey(B("Lt:0000002abc"), &topic, &uniq)) << "an empty topic name";
  EXPECT_TRUE(K::DecodeTopicAssignKey(assign, &topic, &uniq, &group));
  EXPECT_EQ(topic, "orders");
  EXPECT_EQ(uniq, "0000002a");
  EXPECT_EQ(group, "g1");
  // An empty group is accepted as long as its G is there; with another letter in that place the
  // key is refused.
  EXPECT_TRUE(K::DecodeTopicAssignKey(B("atorders:0000002aG"), &topic, &uniq, &group));
  EXPECT_EQ(group, "");
  EXPECT_FALSE(K::DecodeTopicAssignKey(B("atorders:0000002ax"), &topic, &uniq, &group));

  // The message key holds a colon itself and must come back whole. That is possible because the
  // offset and flag behind it have a fixed width, and the caller supplies the topic.
  const std::string index = *K::EncodeIndexRowKey(5, "orders", 42, "k:1", 1000, 1);
  std::string_view prefix, msg_key;
  EXPECT_TRUE(K::DecodeKeyIndexPrefixNoAlloc(index, &prefix));
  EXPECT_EQ(prefix, B("p005torders:0000002a"));
  int64_t offset = 0;
  bool flag = false;
  K::DecodeIndexMsgKeyAndOffset(index, "orders", &msg_key, &offset, &flag);
  EXPECT_EQ(msg_key, "k:1");
  EXPECT_EQ(offset, 1000);
  EXPECT_TRUE(flag);

  // A topic name with ':' builds keys whose decoding stops at that ':'.
  const std::string colon_key = K::EncodeTopicLcKey("a:b", 42);
  EXPECT_TRUE(K::DecodeTopicLcKey(colon_key, &topic, &uniq));
  EXPECT_EQ(topic, "a");
}

TEST(QuorelKeyFormat, EventKeysPrintTheFileIdInDecimal) {
  Fid fid;
  fid.cid = 2049;
  fid.cinum = 17;
  fid.uniq = 65536;
  EXPECT_EQ(K::EncodeEventMsgKey(fid), "2049.17.65536");
  EXPECT_EQ(K::DecodeEventMsgKey("2049.17.65536"), fid);
  fid.cid = 0xffffffffu;
  // The container id is printed as a signed number, so 0xffffffff appears as -1.
  EXPECT_EQ(K::EncodeEventMsgKey(fid), "-1.17.65536") << "negative numbers print whole";
  Fid partial;
  partial.cid = 7;
  // Parts that the text leaves out keep the values of a new Fid.
  EXPECT_EQ(K::DecodeEventMsgKey("7"), partial);

  LogCompactionEventMsgVal event;
  event.set_compactionconfig(CompactionEnable);
  event.set_topicname("t");
  // The value is the plain serialized message, with nothing added around it.
  EXPECT_EQ(K::EncodeEventMsgValue(event), event.SerializeAsString());
}

}  // namespace
}  // namespace vorn::fs
