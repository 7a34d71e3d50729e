#pragma once

namespace vorn::fs {

// The consumer's entry of one topic it subscribes to or has partitions assigned from.
class ConsumerTopicEntry;

}  // namespace vorn::fs
