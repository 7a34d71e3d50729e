#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/fid.h"
#include "proto/quorelcommon.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/net/call.h"
#include "standin/net/service.h"

namespace vorn::standin {

namespace table {
struct Shared;
}

// The group coordinator that the server of a stream table's first tablet runs: per topic and group
// it keeps the members, the partitions each holds and the topic's assignment number, which only
// grows. A member is told its partitions in the reply to its subscription and, after a change, in
// its subscription heartbeats until it acknowledges that assignment. A partition moves to its new
// owner only once the old owner has acknowledged giving it up or has missed heartbeats for
// `kMemberLifetime` on the library's clock. A topic made after its group first subscribed to the
// stream is told as new, so that its first messages are read. A consumer without a group is a
// group of one, which
// heartbeats never reach. The coordinator writes an assignment row of each group's topic in the
// stream's table, and answers join heartbeats with the group states that a test scripted.
class GroupCoordinator {
 public:
  static constexpr std::chrono::seconds kMemberLifetime{3};

  explicit GroupCoordinator(table::Shared& tables);
  ~GroupCoordinator();

  Status Subscribe(Call& call, const fs::SubscriptionRequest& request,
                   fs::SubscriptionResponse* reply);
  Status Acknowledge(Call& call, const fs::SubscriptionUpdateAck& ack,
                     fs::SubscriptionUpdateAckResponse* reply);
  Status Heartbeat(Call& call, const fs::HeartbeatRequest& request, fs::HeartbeatResponse* reply);
  Status Join(Call& call, const fs::JoinGroupRequest& request, fs::JoinGroupResponse* reply);

  // The group states that the next join heartbeats answer, one each, in order; once they are
  // used up a join heartbeat carries none.
  void ScriptJoinInfos(std::vector<fs::JoinGroupInfo> infos);
  // The change-data description that the topic's subscriptions carry from now on.
  void SetTopicTag(const fs::Fid& stream, const std::string& topic,
                   const fs::QuorelTopicMetaEntryTag& tag);
  // The partitions that each listener of the group holds of the topic now, by listener id.
  std::map<std::string, std::vector<int32_t>> Holders(const fs::Fid& stream,
                                                      const std::string& group,
                                                      const std::string& topic) const;

 private:
  struct Member;
  struct Group;
  struct Key {
    fs::Fid stream;
    std::string group;  // For a consumer without a group: a zero byte and its listener id.
    std::string topic;
    auto operator<=>(const Key&) const = default;
  };
  // The topic as its metadata row tells it.
  struct Topic {
    int32_t uniq = 0;
    std::vector<int32_t> partitions;
    int64_t made = 0;  // The table's put time when it was made with this uniquifier.
  };
  // An assignment row to write once the coordinator's lock is released.
  struct Row {
    fs::Fid stream;
    std::string key;
    int32_t count = 0;
    std::map<int32_t, std::string> owners;
  };

  static Key KeyOf(const fs::Fid& stream, const std::string& group, const std::string& listener,
                   const std::string& topic);
  // Spreads the topic's partitions over the members alive at `now`, as far as the partitions'
  // old owners let go of them; true when any member's assignment changed.
  bool Rebalance(Group& group, fs::MonoTime now);
  void Fill(const Key& key, const Group& group, const Member& member,
            fs::TopicSubscription* out) const;
  void Collect(const Key& key, const Group& group, std::vector<Row>* rows) const;
  void Write(const std::vector<Row>& rows);
  bool Known(const std::string& group, const std::string& listener) const;

  table::Shared& tables_;

  mutable std::mutex mutex_;  // Guards what follows; never held across the table store's lock.
  std::map<Key, Group> groups_;
  // The table's last put time when each group (the key's stream and group) first subscribed: a
  // topic made after it is new to the group.
  std::map<std::pair<fs::Fid, std::string>, int64_t> since_;
  std::map<std::pair<fs::Fid, std::string>, fs::QuorelTopicMetaEntryTag> tags_;
  std::set<std::pair<std::string, std::string>> joined_;  // Group and member id.
  std::deque<fs::JoinGroupInfo> script_;
  uint64_t members_ = 0;
};

}  // namespace vorn::standin
