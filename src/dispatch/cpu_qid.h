#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorn::fs {

// The number of a dispatch queue.
using CpuQid = uint16_t;

inline constexpr CpuQid kNumQueues = 31;

// Each dispatch set has queues of every number. The client uses only set 0; a host may serve
// others of its own.
inline constexpr uint32_t kNumDispatchSets = 32;

// What a thread that serves no queue reads as its own. Nothing is ever posted there.
inline constexpr CpuQid kNoQueue = 0;

inline constexpr CpuQid kCldbMasterQueue = 4;  // Requests that need the master CLDB.
inline constexpr CpuQid kCldbQueue = 5;        // Other CLDB requests.
inline constexpr CpuQid kFirstFileQueue = 6;   // Up to 16 queues; see VornThreadPool.
inline constexpr CpuQid kFirstCompressionQueue = 15;

// By RPC instance.
inline constexpr std::array<CpuQid, 4> kRpcQueues = {1, 24, 25, 26};

constexpr bool IsRpcQueue(CpuQid qid) {
  return std::find(kRpcQueues.begin(), kRpcQueues.end(), qid) != kRpcQueues.end();
}

}  // namespace vorn::fs
