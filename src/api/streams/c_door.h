#pragma once

// What the streams C calls share: the one line and EINVAL of a refused argument, and the checked
// handles.

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "streams/core/quorel_config.h"
#include "streams/core/quorel_magic.h"
#include "streams/core/quorel_topic_feed.h"
#include "vorn/streams.h"

namespace vorn::fs::cdoor {

// Writes `line`, which ends in its newline, to standard error.
inline int32_t Refuse(const char* line) {
  std::fputs(line, stderr);
  return EINVAL;
}

inline QuorelConfig* ConfigOf(streams_config_t handle) {
  return QuorelMagic::Is(handle, QuorelMagic::kConfig) ? reinterpret_cast<QuorelConfig*>(handle)
                                                       : nullptr;
}

inline QuorelTopicFeed* FeedOf(streams_topic_partition_t handle) {
  return QuorelMagic::Is(handle, QuorelMagic::kTopicPartition)
             ? reinterpret_cast<QuorelTopicFeed*>(handle)
             : nullptr;
}

inline streams_topic_partition_t HandleOf(QuorelTopicFeed* feed) {
  return reinterpret_cast<streams_topic_partition_t>(feed);
}

// What streams_topic_partition_destroy does to a handle that passed its check.
inline void DestroyFeed(QuorelTopicFeed* feed) {
  feed->ReleaseCachedSendBuffer();
  delete feed;
}

}  // namespace vorn::fs::cdoor
