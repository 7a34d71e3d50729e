#pragma once

namespace vorn::fs {

// The read states of a chunk, tried in turn for the records whose last read failed.
enum class ReadState : int {
  kBackend = 0,         // Fragments from their back-end files, unchecked by the file server.
  kBackendChecked = 1,  // The same, checked.
  kObject = 2,          // Fragments as objects through the gateway; erasure-coded tiers only.
  kVcd = 3,             // Whole VCD ranges through the gateway, checked by it.
};

// What a chunk read does after one of its read states failed. It decides and counts only; the
// chunk read does what it says. One per chunk read, on its thread.
class ReadLadder {
 public:
  enum class Step {
    kNext,         // The next state runs.
    kRefetch,      // The tokens were refused: they are fetched again and the states start over.
    kRefused,      // Refused with no fetch left: the next state runs.
    kEnd,          // The file's tier state changed: the chunk read ends with EFAULT.
    kSkipChecked,  // The back-end container is down: the checked state is passed over.
    kRebuild,      // An erasure-coded back end cannot rebuild: back off, then the checked state.
    kGiveUp,       // No rebuild try is left: the next state runs, as EIO.
  };

  ReadLadder(int num_tokens, bool hard_mount);

  // `code` is the failed state's error.
  Step AfterFailure(ReadState state, int code);

  int token_budget() const { return token_budget_; }
  int ec_tries() const { return ec_tries_; }
  bool hard_mount() const { return hard_mount_; }
  // Whether the last kRebuild or kGiveUp was the first rebuild failure of the read.
  bool first_rebuild_failure() const { return first_rebuild_failure_; }

 private:
  Step AfterRebuildFailure();

  const bool hard_mount_;
  const int ec_limit_;
  int token_budget_;
  int ec_tries_ = 0;
  bool first_rebuild_failure_ = false;
};

}  // namespace vorn::fs
