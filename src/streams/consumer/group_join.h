#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/mutex.h"

namespace vorn::fs {

class FilterMsg;
class JoinGroupDesc;
class JoinGroupResponse;
class Listener;
class QuorelJoinCallback;
struct AssignInfo;

// A consumer's membership of a consumer group, and the listing of a stream's groups.
//
// A join asks the meta server of the default stream ("streams.consumer.default.stream") to admit
// the consumer; the member id it answers becomes the consumer's listener id, and the consumer then
// heartbeats the group. The listing reads the stream's assignment rows, one per topic and group,
// each naming the member that owns every partition.
class GroupJoin {
 public:
  explicit GroupJoin(Listener& listener) : listener_(listener) {}
  GroupJoin(const GroupJoin&) = delete;
  GroupJoin& operator=(const GroupJoin&) = delete;

  // Without a lock. The answer comes back whatever it says; only a successful join changes the
  // consumer: its listener id, its join call-back and, the first time, its group heartbeat.
  JoinGroupResponse Join(const JoinGroupDesc& groupDesc,
                         std::shared_ptr<QuorelJoinCallback> joinCallback);
  // How the meta server is looked up: where the caches say, or with the place of its container
  // asked anew, for a heartbeat that keeps failing where the caches point.
  enum class Lookup { kCached, kAskAgain };

  // Lock held, released around the lookups. Makes the group heartbeat, or points it at the default
  // stream's meta server when that moved; 0 or the lookup's code.
  int InitJoinerHBWorkItem(MutexLock& lock, Lookup lookup = Lookup::kCached);

  // Without a lock. The assignment rows of `stream` (default stream when null; a name without '/'
  // is a topic of it), of `group` only when given, read until `timeoutMs` has passed: one info per
  // row, an unreadable row's with error 5. The infos gathered come back also after a failed read.
  int GetConsumerGroupListFromStream(std::optional<std::string_view> stream,
                                     std::optional<std::string_view> group, int32_t timeoutMs,
                                     uint32_t* groupCount,
                                     std::vector<std::unique_ptr<AssignInfo>>* infos);

 private:
  Listener& listener_;
};

// The client id of a member id: what follows its last ':'; -1 when there is none past the first
// byte.
int ExtractClientIdFromListener(std::string_view memberId, std::string* clientId);

// A row filter that matches row keys against `pattern` with `compareOp` (a CompareOpProto).
void PopulateFilterMsgWithRegex(std::string_view pattern, int compareOp, FilterMsg* filter);

}  // namespace vorn::fs
