#pragma once

#include <functional>
#include <string>
#include <vector>

#include "items.h"

// The stream of the stream items, and the producing and consuming of its records.

namespace vorn::bench {

// A stream of the session's directory whose topics are made, of 4 partitions, by the producer that
// writes to them.
const std::string& ProduceStream(Session& session);

// A fresh topic of the stream; the stream makes it, of its default count, at the first record.
std::string FreshTopic(const std::string& stream, const char* kind);

// Records of 100 bytes without a key, each destroyed in its call-back, sent from `threads`
// threads by one producer of the default settings to the topic `full`; records delivered per
// microsecond, and the peak resident size.
std::vector<double> ProduceTo(const std::string& full, int threads, int records);

// `records` records of the topic `full`, read by `consumers` consumers on as many threads, one
// poll at a time until all are read: records per microsecond from the first record handed out to
// the last, and the peak resident size of the reading. The records are in the topic already, or
// `fill` writes them once the consumers have subscribed and, as a group, each holds one of the
// four partitions.
std::vector<double> Consume(const std::string& full, int consumers, int records,
                            const std::function<void()>& fill = nullptr);

}  // namespace vorn::bench
