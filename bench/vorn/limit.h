#pragma once

#include "measure.h"

namespace vorn::bench {

// Measures a bare loopback TCP connection within this process: the round trip of 100 bytes and the
// throughput of 64 KiB writes, each the median of five.
Limit MeasureLimit();

}  // namespace vorn::bench
