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
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_writer.h"
#include "send_buffer_fixture.h"
#include "standin/streams/stream_rows.h"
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

// The stored form written straight into the stored string is the one the document writer gives
// through an arena, byte for byte, over random rows: counts, sizes, keys, headers, record times,
// idempotent or not, each under several row times (the message list is keyed by times relative to
// the row time, so a different time changes more than the header).
TEST_F(StreamPutsTest, StoresTheStampedDocumentAsTheWriterWritesIt) {
  std::mt19937 random(2026);
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  EXPECT_OK(streams().WithStream("/apps/s1", true, [&](fs::QuorelStreamInfo& stream) {
    const std::string key = *fs::QuorelKeyFormat::EncodeMsgKey("t", 0, 1, true);
    for (const uint32_t count : {1u, 2u, 7u, 64u, 300u}) {
      for (int round = 0; round < 4; ++round) {
        fs::Arena arena;
        std::vector<std::string> texts;
        texts.reserve(4 * count);
        const auto text = [&](size_t size) -> std::string_view {
          std::string& bytes = texts.emplace_back(size, '\0');
          for (char& c : bytes) c = static_cast<char>(below(256));
          return bytes;
        };
        std::vector<fs::MessageRow::Header> headers;
        headers.reserve(count);
        std::vector<fs::MessageRowSource::Record> records;
        for (uint32_t i = 0; i < count; ++i) {
          fs::MessageRowSource::Record record{.value = text(below(3) == 0 ? below(5000) : 100)};
          if (below(2) == 0) record.key = text(1 + below(40));
          if (below(3) == 0) record.timestamp = 1'700'000'000'000 + below(1'000'000);
          if (below(4) == 0) {
            headers.push_back({.key = text(1 + below(10)), .value = text(below(20))});
            record.headers = {&headers.back(), 1};
          }
          records.push_back(record);
        }
        std::optional<fs::MessageRowSource::ProducerSequence> sequence;
        if (round % 2 == 1)
          sequence = {{.producer_id = 3, .sequence = static_cast<int32_t>(round)}};
        const fs::MessageRowSource source{
            .row_key = key,
            .client_id = "client",
            .timestamp_type = static_cast<int8_t>(round < 2 ? fs::CreateTime : fs::LogAppendTime),
            .idempotent = sequence,
            .records = records};
        fs::EncodedMessageRow encoded;
        VORN_TRY(fs::EncodeMessageRow(stream.inode(), arena, source, 1'700'000'500'000, &encoded));
        const std::string_view document_bytes = encoded.bytes.substr(encoded.key_len);
        for (const int64_t time : {int64_t{3}, int64_t{1'700'000'000'000},
                                   int64_t{1'700'000'500'000}, int64_t{1} << 47}) {
          fs::Arena old_arena;
          VORN_ASSIGN(fs::Document* const old_document,
                      fs::DecodeJsonDocFromBuffer(old_arena, document_bytes));
          old_document->root_times().row_time = {.time = time};
          VORN_ASSIGN(const std::string_view old_bytes,
                      fs::SerializeToArena(*old_document, old_arena));
          fs::Arena new_arena;
          VORN_ASSIGN(fs::Document* const new_document,
                      fs::DecodeJsonDocFromBuffer(new_arena, document_bytes));
          std::string new_bytes;
          EXPECT_TRUE(
              standin::StampedDocument(*new_document, time, document_bytes.size(), &new_bytes));
          EXPECT_EQ(new_bytes, old_bytes) << count << " records, round " << round << ", " << time;
        }
      }
    }
    return fs::Status::Ok();
  }));
}

}  // namespace
}  // namespace vorn::test
