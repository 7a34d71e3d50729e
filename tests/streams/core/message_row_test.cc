#include "streams/core/message_row.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/xor_crc32.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "stream_fixture.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/topic_meta_rows.h"
#include "table/json/json_codec.h"
#include "table/json/json_record.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::Field;

// One row of a batch of three: a keyed record with two headers, one without a key and with an
// empty value, and one 300 ms older; an idempotent producer's, on a topic of creation times.
const MessageRow::Header kHeaders[] = {{"trace", "7f"}, {"flag", ""}};
const MessageRowSource::Record kRecords[] = {
    {.key = "abc", .value = "hello", .timestamp = 1000, .headers = kHeaders},
    {.value = "", .timestamp = 990},
    {.value = "late", .timestamp = 700},
};
constexpr MessageRowSource::ProducerSequence kSequence = {.producer_id = 0xfffffffe, .sequence = 3};

// The pinned row: the stored key of offset 5 of partition 2, then the family's bytes.
constexpr uint32_t kKeyLen = 37;
constexpr uint32_t kChecksum = 0xbd321144;
const std::vector<uint8_t> kRow = {
    0x03, 0x70, 0x30, 0x30, 0x32, 0x74, 0x6f, 0x72, 0x64, 0x65, 0x72, 0x73, 0x3a, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
    0x30, 0x30, 0x30, 0x30, 0x35, 0x00, 0x15, 0x04, 0x01, 0x05, 0x01, 0x63, 0x03, 0x07, 0x01, 0x05,
    0x03, 0x69, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x11, 0xc1, 0x73, 0x05, 0x00, 0x6d,
    0x10, 0x46, 0x05, 0x01, 0x00, 0x04, 0x01, 0x05, 0x03, 0x64, 0x00, 0x11, 0xc1, 0x27, 0x05, 0x02,
    0x68, 0x10, 0x12, 0x05, 0x01, 0x00, 0x0f, 0x51, 0x05, 0x00, 0x6b, 0x74, 0x72, 0x61, 0x63, 0x65,
    0x0f, 0x21, 0x05, 0x01, 0x76, 0x37, 0x66, 0x00, 0x10, 0x0a, 0x05, 0x01, 0x01, 0x0f, 0x41, 0x05,
    0x00, 0x6b, 0x66, 0x6c, 0x61, 0x67, 0x00, 0x00, 0x0f, 0x31, 0x05, 0x00, 0x6b, 0x61, 0x62, 0x63,
    0x0f, 0x51, 0x05, 0x01, 0x76, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0x10, 0x0c, 0x05, 0x01, 0x01,
    0x04, 0x01, 0x05, 0x01, 0x64, 0x0a, 0x0f, 0x01, 0x05, 0x00, 0x76, 0x00, 0x10, 0x11, 0x05, 0x01,
    0x02, 0x05, 0x01, 0x05, 0x01, 0x64, 0x2c, 0x01, 0x0f, 0x41, 0x05, 0x00, 0x76, 0x6c, 0x61, 0x74,
    0x65, 0x00, 0x00, 0x03, 0xa1, 0x05, 0x02, 0x70, 0x70, 0x72, 0x6f, 0x64, 0x75, 0x63, 0x65, 0x72,
    0x2d, 0x31, 0x07, 0x01, 0x05, 0x04, 0x73, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,
    0x01, 0x05, 0x05, 0x74, 0x02, 0x00,
};

class MessageRowTest : public test::StreamTest {
 protected:
  // Runs `body` with the stream's table.
  void OnTable(const std::function<void(Inode&)>& body) {
    ASSERT_OK(GetStreamInodeAndDefaults(streams(), "/apps/s1", true,
                                        [&](TopicMetaRows& rows, const StreamDefaults&) {
                                          body(rows.stream().inode());
                                          return Status::Ok();
                                        }));
  }

  static MessageRowSource Source(std::string_view key) {
    return {.row_key = key,
            .client_id = "producer-1",
            .timestamp_type = CreateTime,
            .max_timestamp = 1000,
            .idempotent = kSequence,
            .records = kRecords};
  }

  // The family bytes of an encoded row, as a document.
  static JsonRecord* Decoded(Inode& table, Arena& arena, const EncodedMessageRow& row) {
    const PerCFRowCol share = {.cfId = static_cast<uint32_t>(row.family_id),
                               .rowCol = row.bytes.substr(row.key_len)};
    JsonRecord* record = JsonRecord::New(arena);
    return JsonCoDec::decode(arena, table, {&share, 1}, *record).ok() ? record : nullptr;
  }

  const std::string key_ = *QuorelKeyFormat::EncodeMsgKey("orders", 2, 1, 5, false);
};

TEST_F(MessageRowTest, WritesThePinnedRow) {
  OnTable([&](Inode& table) {
    Arena arena;
    EncodedMessageRow row;
    ASSERT_OK(EncodeMessageRow(table, arena, Source(key_), 5555, &row));
    EXPECT_EQ(std::string(row.bytes), std::string(kRow.begin(), kRow.end()));
    EXPECT_EQ(row.key_len, kKeyLen);
    EXPECT_EQ(row.checksum, kChecksum);

    CompressedRow descriptor;
    row.Describe(&descriptor);
    EXPECT_EQ(descriptor.timestamp(), 1000u);
    EXPECT_EQ(descriptor.keylen(), kKeyLen);
    EXPECT_EQ(descriptor.rowlen(), kRow.size());
    EXPECT_EQ(descriptor.crc(), kChecksum);
    ASSERT_EQ(descriptor.cfindex_size(), 1);
    EXPECT_EQ(descriptor.cfindex(0).cflen(), kRow.size() - kKeyLen);
  });
}

TEST_F(MessageRowTest, ReadsThePinnedRow) {
  OnTable([&](Inode& table) {
    Arena arena;
    int family = *apiCommonGetFamilyId(table, "default");
    int family_len = static_cast<int>(kRow.size() - kKeyLen);
    const ScannedRow scanned = {.key_len = kKeyLen,
                                .value_len = kRow.size() - kKeyLen,
                                .bytes = reinterpret_cast<const char*>(kRow.data()),
                                .family_ids = &family,
                                .family_lens = &family_len,
                                .num_families = 1};
    MessageRow row;
    ASSERT_OK(DecodeScannedRow(table, arena, scanned, &row));
    EXPECT_EQ(row.topic, "orders");
    EXPECT_EQ(row.partition, 2);
    EXPECT_EQ(row.first_offset, 5);
    EXPECT_EQ(row.timestamp_type, CreateTime);
    ASSERT_EQ(row.messages.size(), 3u);
    EXPECT_EQ(row.messages[0].key, "abc");
    EXPECT_EQ(row.messages[0].value, "hello");
    EXPECT_THAT(row.messages[0].headers, ElementsAre(AllOf(Field(&MessageRow::Header::key, "trace"),
                                                           Field(&MessageRow::Header::value, "7f")),
                                                     AllOf(Field(&MessageRow::Header::key, "flag"),
                                                           Field(&MessageRow::Header::value, ""))));
    EXPECT_EQ(row.messages[1].key, "");
    EXPECT_EQ(row.messages[1].value, "");
    EXPECT_EQ(row.messages[2].value, "late");
    // The server stamps the row; each record lies its delta below that stamp.
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(row.update_time - row.messages[i].timestamp, 1000 - kRecords[i].timestamp);
      EXPECT_EQ(row.OffsetOf(i), 5 + static_cast<int64_t>(i));
    }
  });
}

TEST(RowChecksum, XorsTheLittleEndianWordsAndTheTail) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(XorCrc32::Compute(bytes, sizeof bytes), 0x04030204u);
}

// What a row holds besides its messages, by the topic's time type and the producer.
struct Variant {
  const char* name;
  int8_t type;
  int64_t max_timestamp;
  bool idempotent;
  std::optional<uint64_t> row_time;  // With 5555 as now.
  bool deltas;
};

TEST_F(MessageRowTest, TimesAndProducerFieldsFollowTheTopicAndTheProducer) {
  const Variant variants[] = {
      {"creation times", CreateTime, 1000, true, 1000, true},
      {"creation times, batch unstamped", CreateTime, -1, false, 5555, false},
      {"server's times", LogAppendTime, 1000, false, std::nullopt, false},
      {"no times", NoTimestampType, 1000, true, std::nullopt, true},
  };
  const MessageRowSource::Record expiry[] = {
      {.value = "", .timestamp = 1000, .expires_producer_id = true}};
  OnTable([&](Inode& table) {
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.name);
      Arena arena;
      MessageRowSource source = Source(key_);
      source.timestamp_type = v.type;
      source.max_timestamp = v.max_timestamp;
      if (!v.idempotent) source.idempotent.reset();
      EncodedMessageRow row;
      ASSERT_OK(EncodeMessageRow(table, arena, source, 5555, &row));
      EXPECT_EQ(row.row_time, v.row_time);
      CompressedRow descriptor;
      row.Describe(&descriptor);
      EXPECT_EQ(descriptor.has_timestamp(), v.row_time.has_value());

      JsonRecord* doc = Decoded(table, arena, row);
      ASSERT_NE(doc, nullptr);
      EXPECT_EQ(doc->getValue("i") != nullptr, v.idempotent);
      EXPECT_EQ(doc->getValue("s") != nullptr, v.idempotent);
      EXPECT_EQ(doc->getValue("m[0].d") != nullptr, v.deltas);
      EXPECT_EQ(doc->getValue("t")->INT64Value(), v.type);
      EXPECT_EQ(doc->getValue("c")->INT64Value(), 3);
      EXPECT_EQ(*doc->getString("p"), "producer-1");
      EXPECT_EQ(doc->getValue("m[0].expireIdProd"), nullptr);
    }
    Arena arena;
    MessageRowSource source = Source(key_);
    source.records = expiry;
    EncodedMessageRow row;
    ASSERT_OK(EncodeMessageRow(table, arena, source, 5555, &row));
    bool expires = false;
    ASSERT_OK(Decoded(table, arena, row)->getBoolean("m[0].expireIdProd", expires));
    EXPECT_TRUE(expires);
  });
}

TEST_F(MessageRowTest, ADeltaTakesOneByteUpTo127AndTwoAbove) {
  const MessageRowSource::Record records[] = {{.value = "a", .timestamp = 30000},
                                              {.value = "b", .timestamp = 29873},
                                              {.value = "c", .timestamp = 29872},
                                              {.value = "d", .timestamp = 0}};
  const DocType widths[] = {DocType::kByte, DocType::kByte, DocType::kShort, DocType::kShort};
  const int64_t deltas[] = {0, 127, 128, 30000};
  OnTable([&](Inode& table) {
    Arena arena;
    MessageRowSource source = Source(key_);
    source.max_timestamp = 30000;
    source.records = records;
    EncodedMessageRow row;
    ASSERT_OK(EncodeMessageRow(table, arena, source, 5555, &row));
    JsonRecord* doc = Decoded(table, arena, row);
    ASSERT_NE(doc, nullptr);
    for (int i = 0; i < 4; ++i) {
      const JsonValue* delta = doc->getValue("m[" + std::to_string(i) + "].d");
      ASSERT_NE(delta, nullptr);
      EXPECT_EQ(delta->GetType(), widths[i]) << i;
      EXPECT_EQ(delta->INT64Value(), deltas[i]);
    }
  });
}

}  // namespace
}  // namespace vorn::fs
