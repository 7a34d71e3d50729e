#include "streams/producer/producer_record.h"

#include <cerrno>

#include "proto/dbserver.pb.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/producer/record_batch.h"

namespace vorn::fs {
namespace {

// Row `row`'s status and first offset: the run's error for all rows when there is one or no
// reply; EINVAL for a row that the reply gives no status or no offset.
struct RowOutcome {
  int error = 0;
  int64_t offset = -1;
};

RowOutcome OutcomeOf(const PutResponse* response, int row, int error) {
  if (error != 0 || response == nullptr) return {.error = error};
  if (row >= response->rowstatus_size() || row >= response->seqnums_size()) return {EINVAL};
  if (response->rowstatus(row) != 0) return {response->rowstatus(row)};
  return {.offset = response->seqnums(row)};
}

}  // namespace

ProducerRecordC::ProducerRecordC(const Fields& fields)
    : topicFeed_(fields.feed),
      key_(fields.key),
      keySz_(fields.key_size),
      value_(fields.value),
      valueSz_(fields.value_size),
      timestamp_(fields.timestamp),
      producerExpiry_(fields.producer_expiry) {}

const std::string& ProducerRecordC::topicFullName() { return topicFeed_->full_name(); }

int32_t ProducerRecordC::topicFeedID() const { return topicFeed_->partition(); }

void ProducerRecordC::DoCallbacks(const PutResponse* response, ProducerRecordBatch* first,
                                  int num_batches, int partition, int error) {
  ProducerRecordBatch* batch = first;
  for (int row = 0; row < num_batches && batch != nullptr; ++row, batch = batch->next_) {
    RowOutcome outcome = OutcomeOf(response, row, error);
    for (RecordCallbackCtx* ctx = batch->head_; ctx != nullptr;) {
      RecordCallbackCtx* const next = ctx->next_;
      auto* record = static_cast<ProducerRecordC*>(ctx->record_);
      const ProducerRecordCallback callback = ctx->callback_;
      void* const context = ctx->cbCtx_;
      record->claim() = {};  // Its bytes went to the batch.
      ctx->next_ = nullptr;
      // From here another thread may destroy the record: nothing of it is read again.
      record->sendPending_ = false;
      if (callback != nullptr) callback(outcome.error, record, partition, outcome.offset, context);
      if (outcome.error == 0) ++outcome.offset;
      ctx = next;
    }
  }
}

}  // namespace vorn::fs
