/*
 * Gives consumer tests a rebalance call-back that logs its calls and a fixture that owns the
 * consumers it makes. Make puts each consumer it gets on open_, Close takes it off, and the
 * destructor closes what is left. Partition lists become sorted text, so tests can compare them
 * whatever order the handles came in.
 */
#include "listener_fixture.h"

#include <algorithm>

#include "file/io/write/write_queue.h"
#include "streams/consumer/partition_map.h"
#include "streams/core/quorel_topic_feed.h"
#include "support/status_matchers.h"

namespace vorn::test {

void RecordingRebalance::DoPartitionAssignCallback(
    std::span<fs::QuorelTopicFeed* const> partitions) {
  {
    // The lock ends before on_assign runs, so the hook may call assigns() without deadlock and
    // finds this call already counted.
    std::lock_guard hold(mutex);
    assigned.push_back(PartitionNames(partitions));
  }
  if (on_assign) on_assign(partitions);
}

void RecordingRebalance::DoPartitionRevokeCallback(
    std::span<fs::QuorelTopicFeed* const> partitions) {
  {
    std::lock_guard hold(mutex);
    revoked.push_back(PartitionNames(partitions));
  }
  if (on_revoke) on_revoke(partitions);
}

size_t RecordingRebalance::assigns() const {
  std::lock_guard hold(mutex);
  return assigned.size();
}

size_t RecordingRebalance::revokes() const {
  std::lock_guard hold(mutex);
  return revoked.size();
}

// Ends because Close erases the consumer from open_ before waiting; the newest goes first.
ListenerTest::~ListenerTest() {
  while (!open_.empty()) Close(open_.back());
}

fs::Listener* ListenerTest::Make(const Settings& settings,
                                 std::unique_ptr<fs::ListenerCommitCallback> commits) {
  fs::QuorelConfig config;
  for (const auto& [key, value] : settings) {
    EXPECT_OK(config.SetConfigParam(key.c_str(), value.c_str())) << key;
  }
  fs::Status err;
  fs::Listener* listener =
      fs::Listener::GetListener(&config, fs::IdentitySource(), std::move(commits), &err);
  EXPECT_OK(err);
  // A failed creation is reported above but returns null to the test, and null must not reach
  // Close, which dereferences it.
  if (listener != nullptr) open_.push_back(listener);
  return listener;
}

void ListenerTest::Close(fs::Listener* listener, int64_t timeoutMs) {
  std::erase(open_, listener);
  CloseAndWait(*listener, timeoutMs);
}

std::vector<std::string> PartitionNames(std::span<fs::QuorelTopicFeed* const> partitions) {
  std::vector<std::string> names;
  for (fs::QuorelTopicFeed* partition : partitions) {
    names.push_back(std::string(partition->topic()) + ":" + std::to_string(partition->partition()));
  }
  // Text order, not numeric: "t:10" comes before "t:2".
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
std::vector<std::string> NamesOf(const std::vector<std::unique_ptr<fs::QuorelTopicFeed>>& list) {
  std::vector<fs::QuorelTopicFeed*> raw;
  // Borrowed pointers; the caller's list keeps the handles alive while the names are copied out.
  for (const auto& each : list) raw.push_back(each.get());
  return PartitionNames(raw);
}
}  // namespace

std::vector<std::string> ListenerTest::Assigned(fs::Listener& listener) {
  std::vector<std::unique_ptr<fs::QuorelTopicFeed>> list;
  EXPECT_EQ(listener.partitionMap().GetAssignmentList(&list), 0);
  return NamesOf(list);
}

std::vector<std::string> ListenerTest::Paused(fs::Listener& listener) {
  std::vector<std::unique_ptr<fs::QuorelTopicFeed>> list;
  EXPECT_EQ(listener.partitionMap().Paused(&list), 0);
  return NamesOf(list);
}

}  // namespace vorn::test
