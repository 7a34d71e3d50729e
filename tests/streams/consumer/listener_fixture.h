#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "consumer_fixture.h"
#include "streams/consumer/consumer_callbacks.h"
#include "streams/consumer/listener.h"

namespace vorn::test {

// Partitions as sorted "topic:partition".
std::vector<std::string> PartitionNames(std::span<fs::QuorelTopicFeed* const> partitions);

// A rebalance call-back that records what it is told and can act from inside the call.
class RecordingRebalance : public fs::ListenerRebalanceCallback {
 public:
  void DoPartitionAssignCallback(std::span<fs::QuorelTopicFeed* const> partitions) override;
  void DoPartitionRevokeCallback(std::span<fs::QuorelTopicFeed* const> partitions) override;

  // Guarded by mutex: "topic:partition" of each call, in order.
  std::vector<std::vector<std::string>> assigned;
  std::vector<std::vector<std::string>> revoked;
  std::function<void(std::span<fs::QuorelTopicFeed* const>)> on_assign;
  std::function<void(std::span<fs::QuorelTopicFeed* const>)> on_revoke;
  mutable std::mutex mutex;

  size_t assigns() const;
  size_t revokes() const;
};

// A stand-in cluster with three file servers and the stream /apps/s1 (rows planted as the
// producer writes them), and consumers of it, each closed and destroyed by the end of the test.
class ListenerTest : public ConsumerTest {
 protected:
  ~ListenerTest() override;

  using Settings = std::vector<std::pair<std::string, std::string>>;
  fs::Listener* Make(const Settings& settings = {},
                     std::unique_ptr<fs::ListenerCommitCallback> commits = nullptr);
  // Closes and waits until the consumer is destroyed.
  void Close(fs::Listener* listener, int64_t timeoutMs = INT64_MAX);

  // The partitions the consumer holds, as sorted "topic:partition".
  static std::vector<std::string> Assigned(fs::Listener& listener);
  static std::vector<std::string> Paused(fs::Listener& listener);

 private:
  std::vector<fs::Listener*> open_;
};

}  // namespace vorn::test
