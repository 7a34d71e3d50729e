/*
 * Lists the kinds of arena owner and declares memory counters for each. The list is an X-macro,
 * expanded once into the enum here and once into the name table, so ids, names and counters share
 * one index and a new tag needs a single line. An arena looks at the switch and picks its tag's
 * counters when it is constructed, then updates them as it takes and frees blocks.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vorn/export.h"

// The kinds of owner that an arena can have, in id order.
#define VORN_ARENA_TAGS(X)     \
  X(TagMisc)                   \
  X(TagPut)                    \
  X(TagLogWriter)              \
  X(TagMemIndex)               \
  X(TagBucketRec)              \
  X(TagSpill)                  \
  X(TagPrefetchScanner)        \
  X(TagColSet)                 \
  X(TagValueCache)             \
  X(TagSpillGet)               \
  X(TagSpillScan)              \
  X(TagQuorel)                 \
  X(TagBucketRowFetcher)       \
  X(TagJsonComparator)         \
  X(TagArAggregator)           \
  X(TagArSender)               \
  X(TagInitPid1)               \
  X(TagInitPid2)               \
  X(TagTopicPurge)             \
  X(TagRowIndexInfo)           \
  X(TagFPTree)                 \
  X(TagArrayElementFilter)     \
  X(TagLcUserTopic)            \
  X(TagPartition)              \
  X(TagRowBuilder)             \
  X(TagInitPidTGWA)            \
  X(TagQuorelRecoveryTGWA)     \
  X(TagTopicAsyncTGWA)         \
  X(TagMTGGetOneTGWA)          \
  X(TagUpdateAndGetOneRowTGWA) \
  X(TagGetOneTGWA)             \
  X(TagApplyFilterTGWA)        \
  X(TagAtomicUpdateTGWA)       \
  X(TagTransformDeleteTopTGWA) \
  X(TagStack)                  \
  X(TagValueCache2)            \
  X(TagSiDecoder)              \
  X(TagTopicMetaFetchTGWA)     \
  X(TagBucketRowFetcher2)      \
  X(TagMergeScanner)           \
  X(TagPartitionGetWA)         \
  X(TagGetContext)             \
  X(TagSpillScanner)           \
  X(TagMergeRowDesc)           \
  X(TagIpStateCleanup)         \
  X(TagUpdateAndGet)           \
  X(TagJsonUpdateAndGet)       \
  X(TagKMetadata)              \
  X(TagKFindCoordinator)       \
  X(TagKJoinGroup)             \
  X(TagKSyncGroup)             \
  X(TagKHeartbeat)             \
  X(TagKLeaveGroup)            \
  X(TagKOffsetCommit)          \
  X(TagKOffsetFetch)           \
  X(TagKListGroups)            \
  X(TagKDescribeGroups)        \
  X(TagKDeleteGroups)          \
  X(TagKApiVersions)           \
  X(TagKFetch)                 \
  X(TagKFallback)              \
  X(TagQuorelGroup)            \
  X(TagKListOffsets)           \
  X(TagKWLPAdminAPIs)          \
  X(TagKProduce)               \
  X(TagDDMFilter)              \
  X(TagMSI)                    \
  X(TagOLTStats)

namespace vorn::fs {

// Counts arena memory by kind of owner, for a host that switches it on and reads it.
struct VORN_EXPORT ArenaDbg {
#define VORN_ARENA_ENUMERATOR(tag) tag,
  // Ids run from 0 in list order, and TagMax, which follows the last, is both their count and the
  // first invalid id.
  enum Id { VORN_ARENA_TAGS(VORN_ARENA_ENUMERATOR) TagMax };
#undef VORN_ARENA_ENUMERATOR

  // Classes 0 to 30; the last also takes every block of 2^30 bytes or more.
  static constexpr size_t kSizeClasses = 31;

  // The counts of one tag, atomic because arenas on different threads can share it. The alive and
  // held figures fall again when arenas are destroyed or freed; the created and ever figures only
  // rise.
  struct Counters {
    std::atomic<int64_t> arenasAlive;
    std::atomic<int64_t> arenasCreated;
    // Whole blocks count here, not the bytes handed out: one 10-byte request in a new arena adds
    // 4096.
    std::atomic<int64_t> bytesHeld;
    std::atomic<int64_t> bytesEver;
    std::atomic<int64_t> blocksHeld;
    std::atomic<int64_t> blocksEver;
    std::atomic<int64_t> blocksBySize[kSizeClasses];  // Ever allocated, by floor(log2(size)).
  };

  // Switching this affects only arenas made afterwards, as each one keeps the choice of its
  // construction.
  static std::atomic<bool> MemDebugEnabled;
  // Indexed by Id; the extra element at the end is the text "TagMax".
  static const char* const Names[TagMax + 1];
  static Counters AllocCnt[TagMax];
};

}  // namespace vorn::fs
