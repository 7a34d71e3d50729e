#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "streams/core/quorel_magic.h"
#include "streams/producer/buffer_pool.h"

namespace vorn::fs {

class ProducerRecordBatch;
class ProducerRecordCommon;
class PutResponse;
class QuorelTopicFeed;

// A C caller's completion call-back: the record's error, the record, its partition and its offset
// (-1 both when it failed before a partition was known, the offset -1 whenever it failed).
using ProducerRecordCallback = void (*)(int error, ProducerRecordCommon* record, int partition,
                                        int64_t offset, void* context);

// How a record is reported, and its link in its batch. Filled by the producer's send.
struct RecordCallbackCtx {
  ProducerRecordCommon* record_ = nullptr;
  ProducerRecordCallback callback_ = nullptr;  // Null for records that report otherwise.
  void* cbCtx_ = nullptr;
  RecordCallbackCtx* next_ = nullptr;  // The next record of the same batch.
};

// A record on its way from a caller to a row: what it carries, the pool bytes it holds until it
// joins a batch, and how its outcome reaches the caller. The kind of record decides the reporting.
// It is the sender's until a send buffer takes it, then the flush job's that writes and reports it,
// and the caller's again from its call-back on, which may send it again or destroy it.
class ProducerRecordCommon : public QuorelMagic {
 public:
  static constexpr int64_t kNoTimestamp = -1;

  ProducerRecordCommon() : QuorelMagic(kProducerRecord) { ctx_.record_ = this; }
  ProducerRecordCommon(const ProducerRecordCommon&) = delete;
  ProducerRecordCommon& operator=(const ProducerRecordCommon&) = delete;
  // Gives back the claim of a record that never joined a batch.
  ~ProducerRecordCommon() override { BufferPool::ReleaseClaim(&claim_); }

  // Lets go of what the record shares with others of its call, if anything.
  virtual void ReleaseMem() = 0;
  virtual QuorelTopicFeed* topicFeed() = 0;  // Null unless the caller gave a handle.
  virtual const std::string& topicFullName() = 0;
  virtual int32_t topicFeedID() const = 0;
  virtual int64_t timestamp() const = 0;  // Milliseconds, or kNoTimestamp.
  virtual const char* key() const = 0;
  virtual int32_t keySz() const = 0;
  virtual const char* value() const = 0;
  virtual int32_t valueSz() const = 0;
  virtual bool isProducerExpiryMsg() const = 0;
  virtual int32_t numHeaders() const = 0;
  virtual const char* headerKey(int i) const = 0;
  virtual const char* headerVal(int i) const = 0;
  virtual int32_t headerKeySz(int i) const = 0;
  virtual int32_t headerValSz(int i) const = 0;

  // Reports every record of `num_batches` batches from `first`, which one put stored as one row
  // each (row i is batch i), with `error` for all when it is not 0 or `response` is null. Called on
  // the first record of the run. A record may be destroyed or sent again once it is reported.
  virtual void DoCallbacks(const PutResponse* response, ProducerRecordBatch* first, int num_batches,
                           int partition, int error) = 0;

  BufferPoolClaim& claim() { return claim_; }
  RecordCallbackCtx& ctx() { return ctx_; }

 private:
  BufferPoolClaim claim_;
  RecordCallbackCtx ctx_;
};

// A record of the streams C interface, owned by its caller, whose key and value it points at
// without copying. It carries no headers.
class ProducerRecordC : public ProducerRecordCommon {
 public:
  struct Fields {
    QuorelTopicFeed* feed = nullptr;  // Not owned.
    const char* key = nullptr;
    int32_t key_size = 0;
    const char* value = nullptr;
    int32_t value_size = 0;
    int64_t timestamp = kNoTimestamp;
    bool producer_expiry = false;  // Made by the producer to end its id in a partition.
  };

  explicit ProducerRecordC(const Fields& fields);

  void ReleaseMem() override {}
  QuorelTopicFeed* topicFeed() override { return topicFeed_; }
  const std::string& topicFullName() override;
  int32_t topicFeedID() const override;
  int64_t timestamp() const override { return timestamp_; }
  const char* key() const override { return key_; }
  int32_t keySz() const override { return keySz_; }
  const char* value() const override { return value_; }
  int32_t valueSz() const override { return valueSz_; }
  bool isProducerExpiryMsg() const override { return producerExpiry_; }
  int32_t numHeaders() const override { return 0; }
  const char* headerKey(int) const override { return nullptr; }
  const char* headerVal(int) const override { return nullptr; }
  int32_t headerKeySz(int) const override { return 0; }
  int32_t headerValSz(int) const override { return 0; }

  // Every record gets its own row's status, and an offset only when that is 0. The next record is
  // found before each call-back, which may destroy or resend the record it is given.
  void DoCallbacks(const PutResponse* response, ProducerRecordBatch* first, int num_batches,
                   int partition, int error) override;

  // Another thread may look while the producer clears it.
  bool sendPending() const { return sendPending_.load(); }
  void setSendPending(bool pending) { sendPending_.store(pending); }

 private:
  QuorelTopicFeed* topicFeed_;
  const char* key_;
  int32_t keySz_;
  const char* value_;
  int32_t valueSz_;
  int64_t timestamp_;
  std::atomic<bool> sendPending_ = false;
  bool producerExpiry_;
};

}  // namespace vorn::fs
