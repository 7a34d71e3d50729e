#include "file/tier/read_ladder.h"

#include <cerrno>

#include "base/status_codes.h"

namespace vorn::fs {
namespace {

constexpr int kEcTriesHardMount = 10;
constexpr int kEcTriesSoftMount = 3;

}  // namespace

// A refused token is fetched again at most once per token and once more.
ReadLadder::ReadLadder(int num_tokens, bool hard_mount)
    : hard_mount_(hard_mount),
      ec_limit_(hard_mount ? kEcTriesHardMount : kEcTriesSoftMount),
      token_budget_(num_tokens + 2) {}

ReadLadder::Step ReadLadder::AfterFailure(ReadState state, int code) {
  switch (code) {
    case EACCES:
      if (token_budget_ > 0) --token_budget_;
      return token_budget_ > 0 ? Step::kRefetch : Step::kRefused;
    case EFAULT:
      return Step::kEnd;
    case ENODEV:
      return state == ReadState::kBackend ? Step::kSkipChecked : Step::kNext;
    case kErrEcRebuildFailed:
      if (state < ReadState::kObject) return Step::kNext;
      return AfterRebuildFailure();
    default:
      return Step::kNext;
  }
}

// Under a hard mount the count stops one below the limit, so that the read tries without end.
ReadLadder::Step ReadLadder::AfterRebuildFailure() {
  first_rebuild_failure_ = ec_tries_ == 0;
  if (!hard_mount_ || ec_tries_ < ec_limit_ - 1) ++ec_tries_;
  return ec_tries_ >= ec_limit_ ? Step::kGiveUp : Step::kRebuild;
}

}  // namespace vorn::fs
