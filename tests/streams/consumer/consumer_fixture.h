#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "streams/consumer/consumer_state.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/core/quorel_config.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/stream_fixture.h"

namespace vorn::fs {
class Listener;
}  // namespace vorn::fs

namespace vorn::test {

// Ends a consumer as its doors do: closes it and waits for its destruction on the write queue,
// unless an earlier close has it.
void CloseAndWait(fs::Listener& listener, int64_t timeoutMs = INT64_MAX);

// A consumer that the end of its owner's scope closes and destroys.
struct ClosesListener {
  void operator()(fs::Listener* listener) const { CloseAndWait(*listener); }
};
using ListenerPtr = std::unique_ptr<fs::Listener, ClosesListener>;

// A consumer of `config`, made as the doors make one.
ListenerPtr MakeListener(const fs::QuorelConfig& config);

// A topic of plain messages, or of changes when it has maps.
class FakeTopic : public fs::ConsumerTopic {
 public:
  int32_t topic_uniq() const override { return uniq; }
  int64_t update_seq() const override { return 1; }
  int32_t cdc_version() const override { return cdc; }
  fs::ChangeDataMaps change_data_maps() const override { return maps; }

  int32_t uniq = 1;
  int32_t cdc = 0;
  fs::ChangeDataMaps maps;
};

// Whether the calling thread is one of the RPC threads, which must never wait.
bool OnAnRpcThread();

// The consumer that a later part of the client builds, as far as the data road needs it: it
// records what the road asks of it.
class FakeConsumer : public fs::ConsumerState {
 public:
  explicit FakeConsumer(fs::QuorelClient& streams) : streams_(streams) {}

  fs::Mutex& lock() override { return lock_; }
  fs::QuorelClient& streams() override { return streams_; }
  const fs::QuorelConfig& config() const override { return config_; }
  std::string listener_id() const override { return "L1"; }

  void AddFeedToHasDataList(const std::shared_ptr<fs::FeedBuffer>& feed) override;
  void RemoveFeedFromHasDataList(fs::FeedBuffer& feed) override;
  size_t FeedsWithErrorCount() const override { return with_error.size(); }
  void AddTopicFeedToFeedWithErrorList(std::unique_ptr<fs::QuorelTopicFeed> feed,
                                       int error) override;
  void BroadcastPoll() override {
    ++polls_woken;
    if (OnAnRpcThread()) ++polls_woken_on_rpc_thread;
  }
  void RowsArriving() override {
    ++rows_arriving;
    ++polls_woken_ahead;
    with_data_as_rows_arrive = has_data.size();
  }
  void RowsArrived() override {
    --rows_arriving;
    with_data_as_rows_arrived = has_data.size();
  }
  void ScheduleMessageFetcherHelper(fs::MessageFetcher&) override { ++helpers_asked; }
  void RetryFeedsAndMoveToCorrectFetcher(
      fs::MessageFetcher&, std::vector<std::shared_ptr<fs::FeedBuffer>> feeds) override;
  void ReleaseBufferMemClaim(int64_t bytes, bool) override {
    released += bytes;
    ++release_calls;
    if (OnAnRpcThread()) ++released_on_rpc_thread;
#ifndef NDEBUG  // Only debug builds know whether the calling thread holds a lock.
    if (!fs::Mutex::AnyHeld()) ++released_unlocked;
#endif
  }
  int GetStartOffset(fs::FeedBuffer&, int64_t* offset) override;
  int FindLastSeqNum(const fs::QuorelTopicFeed&, int32_t, int64_t* last) override;

  fs::QuorelConfig config_;
  std::vector<std::shared_ptr<fs::FeedBuffer>> has_data;
  std::vector<std::pair<std::string, int>> with_error;  // Full name and error.
  std::vector<std::shared_ptr<fs::FeedBuffer>> retried;
  int helpers_asked_at_retry = -1;  // As the last retry began.
  int polls_woken = 0;
  int polls_woken_on_rpc_thread = 0;
  int polls_woken_ahead = 0;             // By a fetcher beginning to take rows in.
  int rows_arriving = 0;                 // Fetchers between the two calls.
  size_t with_data_as_rows_arrive = 0;   // The size of has_data at the first of them.
  size_t with_data_as_rows_arrived = 0;  // At the second.
  int helpers_asked = 0;
  int64_t released = 0;
  int release_calls = 0;
  int released_unlocked = 0;  // Calls made without the consumer's lock.
  int released_on_rpc_thread = 0;
  int start_offset_result = 0;
  int64_t start_offset = 0;
  int last_seq_result = 0;
  int64_t last_seq = -1;

 private:
  fs::QuorelClient& streams_;
  fs::Mutex lock_;
};

// A stand-in cluster with the stream /apps/s1 and a consumer's data road over it.
class ConsumerTest : public StreamTest {
 protected:
  explicit ConsumerTest(standin::ClusterOptions options = {})
      : StreamTest({}, std::move(options)), consumer_(streams()) {}

  static std::string Key(std::string_view topic, int partition, int64_t offset, int32_t uniq = 1);

  // The family bytes of a row of the producer's making under `key`, holding `values`; compressed
  // by the codec `compression` when one is given, as a family of that compression stores them.
  std::string RowBytes(std::string_view key, const std::vector<std::string_view>& values,
                       std::optional<uint8_t> compression = std::nullopt);

  // A row of the producer's making at `offset` of the partition of topic "t", holding `values`.
  void Plant(int partition, int64_t offset, const std::vector<std::string_view>& values,
             std::string_view topic = "t");

  // A subscribed partition of topic "t" read from `start`, or without a start.
  std::shared_ptr<fs::FeedBuffer> NewFeed(int partition, std::optional<int64_t> start,
                                          std::shared_ptr<FakeTopic> topic = nullptr);

  FakeConsumer consumer_;
  std::shared_ptr<FakeTopic> topic_ = std::make_shared<FakeTopic>();
};

}  // namespace vorn::test
