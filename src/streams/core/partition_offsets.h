#pragma once

#include <cstdint>
#include <span>

#include "base/status.h"

namespace vorn::fs {

class QuorelClient;
class QuorelTopicFeed;

// Where partitions stand, asked in passes until each is answered or the deadline passes, with a
// pause between passes that doubles (plus one) from 1 ms up to two minutes and never passes the
// deadline. Every partition has been normalised. Both act as the client's identity; both wait.

// The end offset of each partition, one past its last message, from the topics' metadata rows and
// each partition's statistics. A partition whose statistics could not be had, a missing or deleted
// topic, or a partition that the topic lacks is asked again in the next pass; ETIME at the
// deadline. A stream that does not open ends the call with that failure at once.
Status EndOffsetsSync(QuorelClient& client, std::span<QuorelTopicFeed* const> feeds,
                      int64_t* offsets, int timeout_ms);

// For each partition and time, the offset and time of the first message at or after that time,
// by a scan of the partition from that time on. Where no message is that late, the end offset
// that the client knows of the partition (time INT64_MAX), else -1 (time `invalidtimestamp`).
// ENOSYS for a server that returns rows older than asked for. Missing topics and partitions are
// asked again until the deadline (ETIME); otherwise the first failure of a partition is returned.
// `found` may be null.
Status OffsetsForTimes(QuorelClient& client, std::span<QuorelTopicFeed* const> feeds,
                       int timeout_ms, const int64_t* timestamps, int64_t* offsets, int64_t* found,
                       int* statuses);

}  // namespace vorn::fs
