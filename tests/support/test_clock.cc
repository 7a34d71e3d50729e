#include "support/test_clock.h"

#include <mutex>

namespace vorn::test {
namespace {

using fs::Duration;
using fs::MonoTime;
using fs::WallTime;

enum class SleepMode { kHold, kSkip, kFastForward };

MonoTime RealNow() { return std::chrono::steady_clock::now(); }

// Never destroyed, since the library's threads outlive a test.
class ManualTime : public fs::TimeSource {
 public:
  MonoTime Now() override {
    std::lock_guard lock(mutex_);
    return NowLocked();
  }

  WallTime Wall() override {
    std::lock_guard lock(mutex_);
    return WallTime(NowLocked().time_since_epoch() + wall_offset_);
  }

  bool SkipSleep(Duration length) override {
    const SleepMode mode = Record(length);
    if (mode == SleepMode::kFastForward) {
      Advance(length);
    }
    return mode != SleepMode::kHold;
  }

  void SetRunning(bool running) {
    Jump([&] {
      base_ = NowLocked();
      running_since_ = RealNow();
      running_ = running;
    });
  }

  void Advance(Duration step) {
    Jump([&] { base_ += step; });
  }

  void SetWall(WallTime time) {
    Jump([&] { wall_offset_ = time.time_since_epoch() - NowLocked().time_since_epoch(); });
  }

  void SetSleepMode(SleepMode mode) {
    std::lock_guard lock(mutex_);
    sleep_mode_ = mode;
  }

  std::vector<int64_t> SleepsMs() {
    std::lock_guard lock(mutex_);
    return sleeps_ms_;
  }

  void ClearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_ms_.clear();
  }

 private:
  MonoTime NowLocked() const { return running_ ? base_ + (RealNow() - running_since_) : base_; }

  SleepMode Record(Duration length) {
    std::lock_guard lock(mutex_);
    sleeps_ms_.push_back(std::chrono::duration_cast<fs::Millis>(length).count());
    return sleep_mode_;
  }

  void Jump(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    fs::Clock::AnnounceJump();
  }

  std::mutex mutex_;  // Guards everything below.
  bool running_ = true;
  MonoTime base_ = RealNow();
  MonoTime running_since_ = base_;
  Duration wall_offset_ =
      std::chrono::system_clock::now().time_since_epoch() - base_.time_since_epoch();
  SleepMode sleep_mode_ = SleepMode::kHold;
  std::vector<int64_t> sleeps_ms_;
};

ManualTime& Time() {
  static auto* time = new ManualTime;
  return *time;
}

}  // namespace

TestClock::TestClock() {
  fs::Clock::SetSource(&Time());
  Time().SetRunning(false);
  ClearSleeps();
}

TestClock::~TestClock() {
  HoldSleeps();
  Run();
}

void TestClock::Advance(Duration step) { Time().Advance(step); }

bool TestClock::AdvanceUntil(Duration step, const std::function<bool()>& done) {
  return Eventually([&] {
    if (done()) {
      return true;
    }
    Advance(step);
    return false;
  });
}

void TestClock::SetWall(WallTime time) { Time().SetWall(time); }

void TestClock::Run() { Time().SetRunning(true); }

void TestClock::SkipSleeps() { Time().SetSleepMode(SleepMode::kSkip); }

void TestClock::FastForwardSleeps() { Time().SetSleepMode(SleepMode::kFastForward); }

void TestClock::HoldSleeps() { Time().SetSleepMode(SleepMode::kHold); }

std::vector<int64_t> TestClock::SleepsMs() const { return Time().SleepsMs(); }

void TestClock::ClearSleeps() { Time().ClearSleeps(); }

bool TestClock::WaitForSleeps(size_t count) const {
  return Eventually([&] { return SleepsMs().size() >= count; });
}

}  // namespace vorn::test
