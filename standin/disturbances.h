#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "standin/cluster.h"

namespace vorn::standin {

// Faults at random, and only such as a hard-mounted client must survive without its caller
// noticing. Whether and how the n-th request of those disturbed follows from the seed: the file
// servers' by default, or those of `calls`. Requests to the table and streams services meet lost
// replies only where repeating them changes nothing, no flipped bytes, and their own busy status
// (EBUSY for the imports of bulk loads).
class Disturbances {
 public:
  enum Kind {
    kDelay,
    kDroppedConnection,  // Before the request is carried out.
    kLostReply,          // To a request that can be repeated.
    kFlippedByte,        // Of read data, at most once in the pieces of one read.
    kBusyStatus,
    kMovedMaster,
    kStoppedCldb,
    kKinds,
  };

  // Disturbs about one request in `every`, until the cluster's script is cleared. With `only` the
  // chosen requests meet that kind alone, where it suits them.
  static std::shared_ptr<const Disturbances> Start(Cluster& cluster, uint64_t seed, uint64_t every,
                                                   std::optional<Kind> only = std::nullopt,
                                                   const Match& calls = FileCall());

  uint64_t count(Kind kind) const { return counts_[kind]; }

  // How many of each kind were made, on one line.
  std::string Summary() const;

 private:
  Disturbances(Cluster& cluster, uint64_t seed, uint64_t every, std::optional<Kind> only)
      : cluster_(cluster), seed_(seed), every_(every), only_(only) {}

  Fault Choose(const Request& request);

  // Nothing where that kind would not be safe for the request.
  std::optional<Fault> Make(Kind kind, const Request& request, uint64_t dice);
  bool MayFlip(const Request& read);
  bool MoveAMaster(uint64_t dice);
  void PauseACldb(uint64_t dice);

  Cluster& cluster_;
  const uint64_t seed_;
  const uint64_t every_;
  const std::optional<Kind> only_;
  std::atomic<uint64_t> requests_ = 0;
  std::array<std::atomic<uint64_t>, kKinds> counts_ = {};
  std::atomic<bool> cldb_paused_ = false;

  // The pieces of a read in which a byte was flipped, as far as they have come: the file, the file
  // offset at which the last of them began, and where it ended.
  struct FlippedRead {
    std::string file;
    uint64_t last_piece = 0;
    uint64_t end = 0;
  };

  std::mutex mutex_;
  std::deque<FlippedRead> flipped_;  // Guarded by mutex_. The latest last.
};

}  // namespace vorn::standin
