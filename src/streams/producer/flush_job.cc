#include "streams/producer/flush_job.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "base/arena.h"
#include "base/error_text.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "dispatch/sleep.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/message_row.h"
#include "streams/core/quorel_client.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/record_batch.h"
#include "streams/producer/row_outcomes.h"
#include "streams/producer/send_buffer.h"
#include "table/core/row_requests.h"
#include "table/core/table.h"
#include "table/core/table_client.h"
#include "table/core/table_schema.h"
#include "table/core/tablet_locator.h"
#include "table/rows/table_admin.h"

namespace vorn::fs {
namespace {

// The pause before a round that rows were refused for a while: it grows by a step up to a second.
constexpr Millis kPauseStep{100};
constexpr Millis kPauseMost{1000};

MessageRowSource::Record RecordOf(const ProducerRecordCommon& record,
                                  std::vector<MessageRow::Header>& headers) {
  headers.clear();
  for (int h = 0; h < record.numHeaders(); ++h) {
    headers.push_back({.key = {record.headerKey(h), static_cast<size_t>(record.headerKeySz(h))},
                       .value = {record.headerVal(h), static_cast<size_t>(record.headerValSz(h))}});
  }
  return {.key = {record.key(), static_cast<size_t>(std::max(record.keySz(), 0))},
          .value = {record.value(), static_cast<size_t>(std::max(record.valueSz(), 0))},
          .timestamp = record.timestamp(),
          .headers = headers,
          .expires_producer_id = record.isProducerExpiryMsg()};
}

// A put that failed as a whole without an answer: the server may or may not have stored it.
bool Unanswered(const Status& err) {
  switch (err.code()) {
    case EAGAIN:  // What the request loop answers once its tries are used up.
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ETIME:
    case EPIPE:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

uint64_t SchemaVersion(const Table& table) {
  const std::shared_ptr<const TableSchema> schema = table.schema();
  return schema != nullptr ? schema->version() : 0;
}

}  // namespace

// The rows of a job, encoded once, whatever the rounds and the writes that send them.
struct QuorelFlushBuffer::EncodedRun {
  Arena arena;  // Holds the rows' bytes.
  std::vector<EncodedMessageRow> rows;
};

// One job's write to the partition's tablet: the rows encoded once, then as many rounds of puts as
// the server's answers ask for, each with the rows not yet stored.
class QuorelFlushBuffer::Put {
 public:
  Put(QuorelFlushBuffer& job, QuorelStreamInfo& stream)
      : job_(job),
        buffer_(job.sendBuffer_),
        stream_(stream),
        tables_(stream.client().Attached<TableClient>()),
        encoded_(job.encoded()) {}

  Status Run(RowOutcomes& outcomes) {
    VORN_TRY(Init());
    if (stream_.fid() != *buffer_.topic().streamFid) {
      // The stream was made anew since the topic's metadata was read.
      buffer_.NeedMetadataRefresh();
      return Status(ESTALE);
    }
    VORN_DEBUG(StreamsClient, "FlushWrite: preparing put request");
    if (const Status prepared = PreparePut(); !prepared.ok()) {
      VORN_ERROR(StreamsClient, "FlushWrite: PreparePut() failed with err %d, doing callback",
                 prepared.code());
      return prepared;
    }
    return SendRounds(outcomes);
  }

 private:
  Status Init() {
    if (const Status added = stream_.client().credentials().AddCredentials(&creds_); !added.ok()) {
      VORN_ERROR(StreamsClient, "Failed to get credentials for QuorelFlushBuffer: %d",
                 added.code());
      return added;
    }
    if (const Status found = LookUpTablet(); !found.ok()) {
      VORN_ERROR(StreamsClient, "GetTabletEntry in QuorelFlushBuffer constructor failed: %d",
                 found.code());
      return found;
    }
    const Result<int32_t> family =
        apiCommonGetFamilyId(stream_.inode(), quorelInternalDefaults().cfmessages().c_str());
    if (!family.ok()) {
      VORN_ERROR(StreamsClient, "GetFamilyId in QuorelFlushBuffer constructor failed %d",
                 family.code());
      return family.status();
    }
    VORN_DEBUG(StreamsClient, "Init: QuorelFlushBuffer ready");
    return Status::Ok();
  }

  Status LookUpTablet() {
    VORN_ASSIGN(tablet_, tables_.locator().GetTabletEntry(stream_.table(), buffer_.topic().rowKey));
    return Status::Ok();
  }

  // Each batch's row, once, whatever the rounds.
  Status PreparePut() {
    if (!encoded_.rows.empty()) return Status::Ok();  // An earlier write of the job made them.
    const SendBufferTopic& topic = buffer_.topic();
    const std::string_view clientId = buffer_.producer().clientId();
    const int64_t now = Clock::WallMs();  // One reading for the put.
    VORN_DEBUG(StreamsClient, "PreparePut: creating %d rows", job_.run_.numBatches);
    std::vector<MessageRowSource::Record> records;
    std::vector<std::vector<MessageRow::Header>> headers;
    int row = 0;
    for (ProducerRecordBatch* batch = job_.run_.first; batch != nullptr;
         batch = batch->next_, ++row) {
      VORN_DEBUG(StreamsClient,
                 "PreparePut: current batch %d out of numBatches %d, size %lu, numRecords %d", row,
                 job_.run_.numBatches, static_cast<unsigned long>(batch->claim_.bytes_),
                 batch->numRecords_);
      records.clear();
      headers.resize(static_cast<size_t>(batch->numRecords_));
      size_t r = 0;
      for (RecordCallbackCtx* ctx = batch->head_; ctx != nullptr; ctx = ctx->next_, ++r) {
        VORN_DEBUG(StreamsClient, "PreparePut: Adding record %d", static_cast<int>(r));
        records.push_back(RecordOf(*ctx->record_, headers[r]));
      }
      VORN_DEBUG(StreamsClient, "PreparePut: Json encoding %d-th row out of %d with %d numRecords",
                 row, job_.run_.numBatches, batch->numRecords_);
      MessageRowSource source{.row_key = topic.rowKey,
                              .client_id = clientId,
                              .timestamp_type = static_cast<int8_t>(topic.timestampType),
                              .max_timestamp = batch->maxTimestamp_,
                              .records = records};
      if (job_.carriesWindow())
        source.idempotent = {{.producer_id = batch->pid_, .sequence = batch->seq_}};
      EncodedMessageRow& encoded = encoded_.rows.emplace_back();
      if (const Status made =
              EncodeMessageRow(stream_.inode(), encoded_.arena, source, now, &encoded);
          !made.ok()) {
        encoded_.rows.clear();
        VORN_ERROR(StreamsClient, "Error %d during encoding row %d out of %d", made.code(), row,
                   job_.run_.numBatches);
        return made;
      }
      VORN_DEBUG(
          StreamsClient,
          "PreparePut: current batch %d out of numBatches %d, size %lu, jsonEncodedSize %lu, "
          "numRecords %d",
          row, job_.run_.numBatches, static_cast<unsigned long>(batch->claim_.bytes_),
          static_cast<unsigned long>(encoded.family_len), batch->numRecords_);
      if (topic.timestampType == CreateTime) {
        batch->maxTimestamp_ = static_cast<int64_t>(encoded.row_time.value_or(now));
      } else {
        batch->timestampType_ = LogAppendTime;
      }
    }
    VORN_DEBUG(StreamsClient, "PreparePut: Done");
    return Status::Ok();
  }

  PutRequest RequestFor(const std::vector<int>& rows, std::vector<iovec>* payload) const {
    PutRequest request;
    QuorelClient& client = buffer_.producer().streamClient();
    if (client.isChangelog()) request.set_ischangelog(true);
    request.set_clientidhash(static_cast<int64_t>(buffer_.producer().clientIdHash()));
    request.set_schemavn(SchemaVersion(stream_.table()));
    *request.mutable_creds() = creds_;
    payload->clear();
    for (const int row : rows) {
      const EncodedMessageRow& encoded = encoded_.rows[static_cast<size_t>(row)];
      encoded.Describe(request.add_rows());
      payload->push_back({const_cast<char*>(encoded.bytes.data()), encoded.bytes.size()});
    }
    return request;
  }

  // After ESTALE (`gone`) or ERANGE: the tablet that holds the row key now.
  Status RefreshTablet(bool gone) {
    TabletLocator& locator = tables_.locator();
    if (gone) {
      locator.ForgetStaleTablet(stream_.table(), tablet_->fid);
    } else {
      locator.InvalidateTabletEntry(stream_.table(), *tablet_);
    }
    Status found = LookUpTablet();
    // Rows of a numbered job that a server has seen may be stored or waited for: a lookup that
    // fails for a while is asked again, as an unanswered put is sent again, lest their numbers be
    // left unsettled.
    while (!found.ok() && Unanswered(found) && job_.carriesWindow() && !job_.numbersUnused_) {
      if (job_.PastTimeLimit()) {
        job_.leavesGap_ = true;
        return found;
      }
      if (!job_.Pause()) return Status(kErrTicketExpired);
      VORN_DEBUG(StreamsClient, "FlushWrite: tablet lookup failed (%d), asking again",
                 found.code());
      found = LookUpTablet();
    }
    return found;
  }

  void TraceFailure(const Status& err) const {
    if (err == ENOSYS) {
      VORN_ERROR(StreamsClient,
                 "FlushWrite: DBPutRPC on stream %s failed with %s(%d), tablet %llu.%llu.%llu",
                 std::string(buffer_.streamName()), ErrorText(err), err.code(), tablet_->fid);
    } else if (err == EOPNOTSUPP) {
      VORN_ERROR(StreamsClient,
                 "FlushWrite: Cannot perform put operation since the bulkload attribute is set on "
                 "the stream %s, tablet %llu.%llu.%llu",
                 std::string(buffer_.streamName()), tablet_->fid);
    }
    VORN_ERROR(StreamsClient, "FlushWrite: DBPutRPC failed with error %d: calling callbacks",
               err.code());
  }

  // Rounds until no row is pending; a failure of the whole put fails the rows still pending.
  Status SendRounds(RowOutcomes& outcomes) {
    std::vector<iovec> payload;
    while (!outcomes.pending().empty()) {
      PutRequest request = RequestFor(outcomes.pending(), &payload);
      PutResponse reply;
      VORN_DEBUG(StreamsClient, "FlushWrite: sending put request");
      bool unanswered = false;
      const Status err = tables_.rows().DBPutRPC(stream_.table(), tablet_->fid, request, &reply,
                                                 payload, nullptr, &unanswered);
      // A tablet that moved, or a ticket that expired, kept the server from taking any row, unless
      // an attempt before it went unanswered: that one may have been stored.
      if (unanswered || (err != ESTALE && err != ERANGE && err != kErrTicketExpired)) {
        job_.numbersUnused_ = false;
      }
      if (err == ESTALE) {
        VORN_DEBUG(StreamsClient, "FlushWrite: put response ESTALE");
        const Fid old = tablet_->fid;
        VORN_TRY(RefreshTablet(true));
        if (tablet_->fid == old) return err;
        VORN_DEBUG(StreamsClient,
                   "FlushWrite: Table %s, old tablet %llu.%llu.%llu, Retrying op again with "
                   "updated tablet%llu.%llu.%llu",
                   std::string(buffer_.streamName()), old, tablet_->fid);
        continue;
      }
      if (err == ERANGE) {
        // The tablet has split or merged under the whole put.
        VORN_TRY(RefreshTablet(false));
        if (!job_.Pause()) return Status(kErrTicketExpired);
        continue;
      }
      if (!err.ok()) {
        // A ticket refused took no row: rows of an earlier put that went unanswered, or that the
        // server answered EAGAIN, are as unsettled as before.
        const bool unsettled =
            Unanswered(err) || (err == kErrTicketExpired && !job_.numbersUnused_);
        if (job_.carriesWindow() && unsettled) {
          // The rows may be stored or not, and the server takes no later number before these:
          // the same rows go again, with their numbers, until an answer comes.
          if (!job_.PastTimeLimit() && job_.Pause()) {
            VORN_DEBUG(StreamsClient, "FlushWrite: put unanswered (%d), sending it again",
                       err.code());
            continue;
          }
          // Once the id has expired, only refusals would answer them.
          if (job_.window()->expired()) return Status(kErrTicketExpired);
          job_.leavesGap_ = true;
        }
        TraceFailure(err);
        return err;
      }
      VORN_TRY(ApplyReply(reply, outcomes));
    }
    return Status::Ok();
  }

  // Settles the rows that the reply settles, and readies the next round for the others.
  Status ApplyReply(const PutResponse& reply, RowOutcomes& outcomes) {
    const int sent = static_cast<int>(outcomes.pending().size());
    const RowOutcomes::Verdict verdict = outcomes.Apply(reply);
    if (verdict.invalid) {
      VORN_ERROR(StreamsClient,
                 "FlushWrite: Invalid response: should have rows (%d) == acks (%d) == numseqnums "
                 "(%d)",
                 sent, reply.rowstatus_size(), reply.seqnums_size());
      return Status::Ok();
    }
    VORN_DEBUG(StreamsClient, "FlushWrite: received response to putRPC");
    if (std::ranges::find(reply.rowstatus(), ENOENT) != reply.rowstatus().end()) {
      VORN_DEBUG(StreamsClient, "PutRPC received ENOENT");
    }
    if (verdict.expired) buffer_.ExpireProducerId();
    if (reply.metarefresh()) buffer_.NeedMetadataRefresh();
    if (reply.msgcountkeys()) tables_.set_msg_count_key(true);
    if (verdict.done) return Status::Ok();
    bool pause = verdict.pause;
    if (verdict.refresh_tablet) {
      const TabletEntry before = *tablet_;
      VORN_TRY(RefreshTablet(false));
      // A range that the lookup still finds as it was is not asked again at once.
      pause = pause || (tablet_->fid == before.fid && tablet_->start == before.start &&
                        tablet_->end == before.end);
    }
    // Rows that wait for numbers that will not come, or that the window gave up on, would wait for
    // ever. The server answers EAGAIN for other passing reasons too, and the unsettled rows may be
    // stored: only once the job's time is up do the rows count as waiting in vain.
    if (verdict.early && job_.carriesWindow() && job_.PastTimeLimit() &&
        buffer_.ExpireIfWaitingInVain(job_)) {
      return Status(kErrTicketExpired);
    }
    if (pause && !job_.Pause()) return Status(kErrTicketExpired);
    return Status::Ok();
  }

  QuorelFlushBuffer& job_;
  QuorelSendBuffer& buffer_;
  QuorelStreamInfo& stream_;
  TableClient& tables_;
  CredentialsMsg creds_;
  std::shared_ptr<const TabletEntry> tablet_;
  EncodedRun& encoded_;
};

QuorelFlushBuffer::QuorelFlushBuffer(QuorelSendBuffer& sendBuffer, Run run)
    : sendBuffer_(sendBuffer),
      run_(std::move(run)),
      identity_(sendBuffer.producer().streamClient().identity()),
      firstBatchSeq_(run_.first->batchSeq_),
      delay_(kPauseStep) {}

QuorelFlushBuffer::~QuorelFlushBuffer() {
  VORN_DEBUG(StreamsClient, "~QuorelFlushBuffer() start");
  while (run_.first != nullptr) delete std::exchange(run_.first, run_.first->next_);
  VORN_DEBUG(StreamsClient, "~QuorelFlushBuffer() end");
}

Status QuorelFlushBuffer::Write(RowOutcomes& outcomes) {
  const SendBufferTopic& topic = sendBuffer_.topic();
  if (!topic.streamFid) return Status(ENOENT);  // The buffer has no topic entry.
  if (!run_.pidError.ok()) return run_.pidError;
  bool opened = false;
  const Status written = sendBuffer_.producer().streamClient().WithStream(
      sendBuffer_.streamName(), true, [&](QuorelStreamInfo& stream) {
        opened = true;
        return Put(*this, stream).Run(outcomes);
      });
  if (!opened) {
    VORN_ERROR(StreamsClient, "OpenStream in QuorelFlushBuffer constructor failed: %d",
               written.code());
  }
  return written;
}

bool QuorelFlushBuffer::Pause() {
  const bool waited = Sleep(delay_, carriesWindow() ? &run_.window->expiry() : nullptr);
  delay_ = std::min<Duration>(delay_ + kPauseStep, kPauseMost);
  return waited;
}

int32_t QuorelFlushBuffer::firstSeq() const { return run_.first->seq_; }

int32_t QuorelFlushBuffer::lastSeq() const { return run_.last->seq_; }

QuorelFlushBuffer::EncodedRun& QuorelFlushBuffer::encoded() {
  if (encoded_ == nullptr) encoded_ = std::make_unique<EncodedRun>();
  return *encoded_;
}

bool QuorelFlushBuffer::PastTimeLimit() const { return Clock::Now() >= giveUpAt_; }

Status QuorelFlushBuffer::FlushWrite() {
  const QuorelSendBuffer::JobScope scope(sendBuffer_);
  if (outcomes_ == nullptr) WriteRows();
  PutResponse rows;
  outcomes_->Fill(&rows);
  VORN_DEBUG(StreamsClient, "FlushWrite: making callbacks err: %d", writeError_);
  run_.first->head_->record_->DoCallbacks(&rows, run_.first, run_.numBatches,
                                          sendBuffer_.topic().partitionIndex, 0);
  const int freed = FreeRecordBatches();
  sendBuffer_.FlusherDone(*this, freed);
  sendBuffer_.JobEnded();
  return Status::Ok();
}

void QuorelFlushBuffer::WriteRows() {
  for (ProducerRecordBatch* batch = run_.first; batch != nullptr; batch = batch->next_) {
    batch->Seal();
  }
  giveUpAt_ = Clock::After(Millis(sendBuffer_.producer().streamClient().config().rpctimeout));
  outcomes_ = std::make_unique<RowOutcomes>(run_.numBatches);
  RowOutcomes& outcomes = *outcomes_;
  Status err = Write(outcomes);
  // Numbers that no server saw, below numbers that a later job holds: the server takes none of
  // those before these, so these rows go again.
  while (!err.ok() && carriesWindow() && numbersUnused_ && sendBuffer_.NumbersTakenAbove(*this)) {
    if (PastTimeLimit() || !Pause()) {
      // Past the limit the numbers are given up on; once the id has expired, the later numbers
      // that wait for these are dead too.
      if (run_.window->expired()) {
        err = Status(kErrTicketExpired);
      } else {
        leavesGap_ = true;
      }
      break;
    }
    VORN_DEBUG(StreamsClient, "FlushWrite: unsent rows (%d) below later ones, sending again",
               err.code());
    err = Write(outcomes);
  }
  if (!err.ok()) {
    leavesUnsettled_ = carriesWindow() && !numbersUnused_ && !outcomes.pending().empty();
    outcomes.FailPending(err.code());
  }
  writeError_ = err.code();
  // The bytes go back first, so that a call-back may send into a full pool or partition.
  ReleaseClaims();
  sendBuffer_.ReleaseJobSpace(*this);
}

void QuorelFlushBuffer::ReleaseClaims() {
  for (ProducerRecordBatch* batch = run_.first; batch != nullptr; batch = batch->next_) {
    BufferPool::ReleaseClaim(&batch->claim_);
  }
}

int QuorelFlushBuffer::FreeRecordBatches() {
  int freed = 0;
  while (run_.first != nullptr) {
    ProducerRecordBatch* batch = std::exchange(run_.first, run_.first->next_);
    if (carriesWindow()) completedSeqs_.push_back(batch->seq_);
    delete batch;
    ++freed;
  }
  run_.last = nullptr;
  run_.numBatches -= freed;
  return freed;
}

}  // namespace vorn::fs
