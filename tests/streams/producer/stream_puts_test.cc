// The stand-in's stream puts, row by row, as a producer's put meets them.

#include "standin/streams/stream_puts.h"

#include <gmock/gmock.h>
#include <sys/uio.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/arena.h"
#include "base/status_codes.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_compression.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_writer.h"
#include "send_buffer_fixture.h"
#include "standin/streams/message_document.h"
#include "streams/core/message_row.h"
#include "streams/core/quorel_key_format.h"
#include "table/core/row_requests.h"
#include "table/core/table_client.h"
#include "table/core/tablet_locator.h"

namespace vorn::test {
namespace {

using testing::ElementsAre;

// One row of one record, as a put carries it.
struct Row {
  std::optional<fs::MessageRowSource::ProducerSequence> sequence;
  bool bad_checksum = false;
  int32_t uniq = 1;
};

class StreamPutsTest : public SendBufferTest {
 protected:
  // Puts the rows to partition 0 in one request; the reply.
  fs::PutResponse PutRows(const std::vector<Row>& rows) {
    fs::PutResponse reply;
    EXPECT_OK(streams().WithStream("/apps/s1", true, [&](fs::QuorelStreamInfo& stream) {
      fs::Arena arena;
      fs::PutRequest request;
      std::vector<iovec> payload;
      const fs::MessageRowSource::Record record{.value = "v"};
      std::string key;
      for (const Row& row : rows) {
        key = *fs::QuorelKeyFormat::EncodeMsgKey("t", 0, row.uniq, true);
        const fs::MessageRowSource source{.row_key = key,
                                          .client_id = "c",
                                          .timestamp_type = fs::CreateTime,
                                          .idempotent = row.sequence,
                                          .records = {&record, 1}};
        fs::EncodedMessageRow encoded;
        VORN_TRY(fs::EncodeMessageRow(stream.inode(), arena, source, 1000, &encoded));
        if (row.bad_checksum) encoded.checksum ^= 1;
        encoded.Describe(request.add_rows());
        payload.push_back({const_cast<char*>(encoded.bytes.data()), encoded.bytes.size()});
      }
      fs::TableClient& tables = stream.client().Attached<fs::TableClient>();
      VORN_ASSIGN(const auto tablet, tables.locator().GetTabletEntry(stream.table(), key));
      return tables.rows().DBPutRPC(stream.table(), tablet->fid, request, &reply, payload);
    }));
    return reply;
  }
};

TEST_F(StreamPutsTest, AppendsCheckedRowsAndAnswersEveryRow) {
  const fs::PutResponse reply = PutRows({{}, {.bad_checksum = true}, {}, {.uniq = 7}});
  EXPECT_THAT(reply.rowstatus(), ElementsAre(0, EINVAL, 0, ENOENT));
  EXPECT_THAT(reply.seqnums(), ElementsAre(0, -1, 1, -1));
  EXPECT_TRUE(reply.metarefresh());
  EXPECT_EQ(reply.timestamps_size(), 0);  // Every row came with its time.
}

TEST_F(StreamPutsTest, TakesAProducersRowsInSequence) {
  using Seq = fs::MessageRowSource::ProducerSequence;
  const fs::PutResponse first =
      PutRows({{.sequence = Seq{9, 0}}, {.sequence = Seq{9, 2}}, {.sequence = Seq{9, 1}}});
  EXPECT_THAT(first.rowstatus(), ElementsAre(0, EAGAIN, 0));
  EXPECT_THAT(first.seqnums(), ElementsAre(0, -1, 1));
  // A number given before gets the offset it was given; another id counts from 0.
  const fs::PutResponse again =
      PutRows({{.sequence = Seq{9, 1}}, {.sequence = Seq{9, 2}}, {.sequence = Seq{4, 0}}});
  EXPECT_THAT(again.rowstatus(), ElementsAre(0, 0, 0));
  EXPECT_THAT(again.seqnums(), ElementsAre(1, 2, 3));
  EXPECT_EQ(stream_service().puts().stored(), 4u);
  EXPECT_EQ(stream_service().puts().repeated(), 1u);
}

// The batch and the stored form of one message document, read by walks over its bytes and by a
// decoded tree, under several row times (the message list is keyed by times relative to the row
// time, so a different time changes more than the header).
constexpr int64_t kRowTimes[] = {0, 3, 1'700'000'000'000, 1'700'000'500'000, int64_t{1} << 47};

void ExpectRoadsAgree(std::string_view bytes, bool walked, const std::string& what) {
  using Road = standin::MessageDocument::Road;
  for (const int64_t time : kRowTimes) {
    standin::MessageDocument walk(bytes);
    standin::MessageDocument tree(bytes, Road::kTree);
    EXPECT_EQ(walk.walked(), walked) << what;
    ASSERT_EQ(walk.batch(), tree.batch()) << what;
    if (!tree.batch()) return;
    std::string walk_bytes;
    std::string tree_bytes;
    EXPECT_EQ(walk.Stamp(time, &walk_bytes), tree.Stamp(time, &tree_bytes)) << what;
    EXPECT_EQ(walk_bytes, tree_bytes) << what << ", row time " << time;
  }
}

// Random message rows as the producer writes them: counts, sizes, keys, headers, record times,
// idempotent or not, an expiry mark or not.
class MessageDocuments {
 public:
  explicit MessageDocuments(fs::Inode& table) : table_(table) {}

  std::string_view Next(uint32_t count, int round) {
    texts_.clear();
    texts_.reserve(4 * count);
    std::vector<fs::MessageRow::Header> headers;
    headers.reserve(count);
    std::vector<fs::MessageRowSource::Record> records;
    for (uint32_t i = 0; i < count; ++i) {
      fs::MessageRowSource::Record record{.value = Text(Below(3) == 0 ? Below(5000) : 100)};
      if (Below(2) == 0) record.key = Text(1 + Below(40));
      if (Below(3) == 0) record.timestamp = 1'700'000'000'000 + Below(1'000'000);
      if (Below(4) == 0) {
        headers.push_back({.key = Text(1 + Below(10)), .value = Text(Below(20))});
        record.headers = {&headers.back(), 1};
      }
      records.push_back(record);
    }
    records[0].expires_producer_id = round == 3;
    std::optional<fs::MessageRowSource::ProducerSequence> sequence;
    if (round % 2 == 1) sequence = {{.producer_id = 3, .sequence = round}};
    const fs::MessageRowSource source{
        .row_key = key_,
        .client_id = "client",
        .timestamp_type = static_cast<int8_t>(round < 2 ? fs::CreateTime : fs::LogAppendTime),
        .idempotent = sequence,
        .records = records};
    fs::EncodedMessageRow encoded;
    EXPECT_OK(fs::EncodeMessageRow(table_, arena_, source, 1'700'000'500'000, &encoded));
    return encoded.bytes.substr(encoded.key_len);
  }

  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

 private:
  std::string_view Text(size_t size) {
    std::string& bytes = texts_.emplace_back(size, '\0');
    for (char& c : bytes) c = static_cast<char>(Below(256));
    return bytes;
  }

  fs::Inode& table_;
  fs::Arena arena_;
  std::mt19937 random_{2026};
  std::vector<std::string> texts_;
  const std::string key_ = *fs::QuorelKeyFormat::EncodeMsgKey("t", 0, 1, true);
};

// The stored form that the walks write is the one the document writer gives for the decoded
// document, byte for byte, over random rows; the batch is the one the tree gives.
TEST_F(StreamPutsTest, StoresTheStampedDocumentAsTheWriterWritesIt) {
  EXPECT_OK(streams().WithStream("/apps/s1", true, [&](fs::QuorelStreamInfo& stream) {
    MessageDocuments documents(stream.inode());
    for (const uint32_t count : {1u, 2u, 7u, 64u, 300u}) {
      for (int round = 0; round < 4; ++round) {
        const std::string_view bytes = documents.Next(count, round);
        const std::string what = std::to_string(count) + " records, round " + std::to_string(round);
        ExpectRoadsAgree(bytes, true, what);
        const std::optional<standin::Batch> batch = standin::MessageDocument(bytes).batch();
        EXPECT_EQ(
            batch.value_or(standin::Batch{.count = 1000}),
            (standin::Batch{.count = static_cast<uint32_t>(static_cast<int8_t>(count)),
                            .producer = round % 2 == 1 ? std::optional<int64_t>(3) : std::nullopt,
                            .sequence = round % 2 == 1 ? round : 0,
                            .expires_producer = round == 3}));
        for (const int64_t time : kRowTimes) {
          fs::Arena arena;
          VORN_ASSIGN(fs::Document* const document, fs::DecodeJsonDocFromBuffer(arena, bytes));
          document->root_times().row_time = {.time = time};
          VORN_ASSIGN(const std::string_view written, fs::SerializeToArena(*document, arena));
          std::string stamped;
          EXPECT_TRUE(standin::MessageDocument(bytes).Stamp(time, &stamped));
          EXPECT_EQ(stamped, written) << what << ", row time " << time;
        }
      }
    }
    return fs::Status::Ok();
  }));
}

// Bytes that the producer never writes: bytes changed or cut anywhere. Where the walks take them,
// they read and write what the tree does; where not, the tree decides.
TEST_F(StreamPutsTest, ReadsDamagedDocumentsAsTheTreeDoes) {
  EXPECT_OK(streams().WithStream("/apps/s1", true, [&](fs::QuorelStreamInfo& stream) {
    MessageDocuments documents(stream.inode());
    int walked = 0;
    for (const uint32_t count : {1u, 3u, 20u}) {
      for (int round = 0; round < 4; ++round) {
        const std::string original(documents.Next(count, round));
        for (int change = 0; change < 150; ++change) {
          std::string bytes = original;
          if (change % 10 == 9) {
            bytes.resize(documents.Below(static_cast<uint32_t>(bytes.size())));
          } else {
            // Mostly in the heads of the first records and the message list's first element.
            const uint32_t at = documents.Below(static_cast<uint32_t>(
                change % 2 == 0 ? std::min<size_t>(bytes.size(), 64) : bytes.size()));
            bytes[at] = static_cast<char>(documents.Below(256));
          }
          walked += standin::MessageDocument(bytes).walked() ? 1 : 0;
          const std::string what =
              std::to_string(count) + "/" + std::to_string(round) + "/" + std::to_string(change);
          using Road = standin::MessageDocument::Road;
          for (const int64_t time : kRowTimes) {
            standin::MessageDocument walk(bytes);
            standin::MessageDocument tree(bytes, Road::kTree);
            EXPECT_EQ(walk.batch(), tree.batch()) << what;
            if (walk.batch() != tree.batch() || !tree.batch()) break;
            std::string walk_bytes;
            std::string tree_bytes;
            EXPECT_EQ(walk.Stamp(time, &walk_bytes), tree.Stamp(time, &tree_bytes)) << what;
            EXPECT_EQ(walk_bytes, tree_bytes) << what << ", row time " << time;
          }
        }
      }
    }
    EXPECT_GT(walked, 0);
    return fs::Status::Ok();
  }));
}

// Documents that a lookup by path could read otherwise than a walk in order: the tree takes them.
TEST_F(StreamPutsTest, LeavesToTheTreeWhatALookupReadsOtherwise) {
  // Root: no row time, no times; then the records of c = 1, s = 5, i = 9 (in that order, which a
  // bisection for "i" does not find), and the end.
  const std::string unordered(
      "\x00\x00"
      "\x04\x01\x00\x00"
      "c"
      "\x01"
      "\x04\x01\x00\x01"
      "s"
      "\x05"
      "\x04\x01\x00\x02"
      "i"
      "\x09"
      "\x00",
      21);
  ExpectRoadsAgree(unordered, false, "keys out of order");
  EXPECT_EQ(standin::MessageDocument(unordered).batch(), standin::Batch{.count = 1});
  std::string ordered = unordered;  // The same with the keys c, i, s.
  std::swap(ordered[12], ordered[18]);
  ExpectRoadsAgree(ordered, true, "keys in order");
  EXPECT_EQ(standin::MessageDocument(ordered).batch(),
            (standin::Batch{.count = 1, .producer = 5, .sequence = 9}));

  // c = 1 and a delete marker d, a null with a delete time: the stored header says so.
  const std::string deleted(
      "\x00\x00"
      "\x04\x01\x00\x00"
      "c"
      "\x01"
      "\x01\x01\x10\x01"
      "d"
      "\x00",
      14);
  ExpectRoadsAgree(deleted, true, "a delete marker");
  std::string stored;
  EXPECT_TRUE(standin::MessageDocument(deleted).Stamp(5, &stored));
  EXPECT_EQ(stored[0], fs::RootTimeDescriptor::kHasRowTime | fs::RootTimeDescriptor::kHasDeletes);

  // c = 1 and a map x of two timestamps, whose heads are alike: the second takes two bytes where
  // the writer takes one.
  const std::string wide(
      "\x00\x00"
      "\x04\x01\x00\x00"
      "c"
      "\x01"
      "\x10\xc1\x0f\x00\x01"
      "x"
      "\x0d\x21\x00\x00"
      "a"
      "\x02\x01"
      "\x0d\x21\x00\x00"
      "b"
      "\x01\x00"
      "\x00"
      "\x00",
      30);
  ExpectRoadsAgree(wide, false, "a wide timestamp");

  fs::Arena arena;
  const auto serialized = [&](const std::vector<std::pair<std::string, fs::DocValue>>& fields) {
    fs::Document* document = fs::Document::NewRoot(arena);
    for (const auto& [path, value] : fields) EXPECT_OK(document->set(path, value));
    return *fs::SerializeToArena(*document, arena);
  };
  // A path sets absolute keys: "m[0]" is then found by key, not by position.
  const std::string_view absolute = serialized({{"c", fs::DocValue::Int8(1)},
                                                {"m[1].v", fs::DocValue::Binary("a")},
                                                {"m[0].expireIdProd", fs::DocValue::Bool(true)}});
  ExpectRoadsAgree(absolute, false, "absolute keys");
  EXPECT_EQ(standin::MessageDocument(absolute).batch(),
            (standin::Batch{.count = 1, .expires_producer = true}));

  const std::string value(1000, 'v');
  const std::string_view plain =
      serialized({{"c", fs::DocValue::Int8(1)}, {"v", fs::DocValue::Binary(value)}});
  const fs::Result<std::string_view> compressed = fs::CompressSerializedDoc(plain, 2, arena);
  ASSERT_OK(compressed);
  EXPECT_LT(compressed->size(), plain.size());
  ExpectRoadsAgree(*compressed, false, "compressed");
}

}  // namespace
}  // namespace vorn::test
