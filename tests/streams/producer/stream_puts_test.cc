// The stand-in's stream puts, row by row, as a producer's put meets them.

#include "standin/streams/stream_puts.h"

#include <gmock/gmock.h>
#include <sys/uio.h>

#include <optional>

#include "base/arena.h"
#include "base/status_codes.h"
#include "client/vor_client.h"
#include "proto/dbserver.pb.h"
#include "send_buffer_fixture.h"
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

}  // namespace
}  // namespace vorn::test
