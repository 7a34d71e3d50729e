#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vorn::fs {

class JoinGroupInfo;
class QuorelTopicFeed;

// The application's side of a consumer: what it is told of partitions, commits, refreshed topics
// and group joins. The C and Java doors implement these; the consumer holds them by shared
// ownership and calls them with its state lock released. The partition handles passed in belong to
// the consumer and are valid only during the call.

// Partitions given to the consumer or taken from it by a subscription change.
class ListenerRebalanceCallback {
 public:
  virtual ~ListenerRebalanceCallback() = default;
  virtual void DoPartitionAssignCallback(std::span<QuorelTopicFeed* const> partitions) = 0;
  virtual void DoPartitionRevokeCallback(std::span<QuorelTopicFeed* const> partitions) = 0;
};

// The topics that the list topic refresher found: one handle per topic, whose partition id holds
// the topic's number of partitions.
class TopicRefresherListCallback {
 public:
  virtual ~TopicRefresherListCallback() = default;
  virtual void DoUpdateTopicsCallback(std::span<QuorelTopicFeed* const> topics) = 0;
};

// The topics that the pattern topic refresher found: one handle per topic, partition id 0.
class TopicRefresherRegexCallback {
 public:
  virtual ~TopicRefresherRegexCallback() = default;
  virtual void DoUpdateTopicsCallback(std::span<QuorelTopicFeed* const> topics) = 0;
};

// The events of a consumer-group join.
class QuorelJoinCallback {
 public:
  virtual ~QuorelJoinCallback() = default;
  virtual void OnJoin(const JoinGroupInfo& info) = 0;
  virtual void OnRejoin(const JoinGroupInfo& info) = 0;
};

// What one commit reports: the partitions, their committed offsets and, from the Java door, their
// metadata texts (empty on the C road). Each report has arrays of its own.
struct CommitReport {
  std::vector<std::unique_ptr<QuorelTopicFeed>> feeds;
  std::vector<int64_t> offsets;
  std::vector<std::string> metadatas;
};

// The outcome of one commit, or of every commit of the auto-commit thread and of Close when it is
// the consumer's default call-back.
class ListenerCommitCallback {
 public:
  virtual ~ListenerCommitCallback() = default;
  // `report` is false once the consumer is closed: the call-back only lets go of the report.
  virtual void OnCommitCompletion(int32_t status, CommitReport report, bool report_it) = 0;
};

}  // namespace vorn::fs
