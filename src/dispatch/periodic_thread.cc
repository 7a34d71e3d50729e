#include "dispatch/periodic_thread.h"

#include <utility>

#include "dispatch/condition.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// Shared with the thread, since a pass may destroy the PeriodicThread.
class PeriodicThread::Schedule {
 public:
  void Kick() { Raise(&kicked_); }
  void Stop() { Raise(&stopped_); }

  // False when the thread is to end.
  bool AwaitPass(MonoTime due) {
    MutexLock lock(mutex_);
    changed_.WaitUntil(lock, due, [this] { return kicked_ || stopped_; });
    kicked_ = false;
    return !stopped_;
  }

 private:
  void Raise(bool* flag) {
    const MutexLock lock(mutex_);
    *flag = true;
    changed_.NotifyOne();
  }

  Mutex mutex_;
  Condition changed_;
  bool kicked_ = false;   // Guarded by mutex_.
  bool stopped_ = false;  // Guarded by mutex_.
};

PeriodicThread::PeriodicThread() : schedule_(std::make_shared<Schedule>()) {}

PeriodicThread::~PeriodicThread() { Stop(); }

Status PeriodicThread::Start(std::string_view name, Duration period, Task pass) {
  return thread_.Start(name, [schedule = schedule_, period, pass = std::move(pass),
                              due = Clock::After(period)]() mutable {
    while (schedule->AwaitPass(due)) {
      due = Clock::After(period);
      pass();
    }
  });
}

void PeriodicThread::Kick() { schedule_->Kick(); }

void PeriodicThread::Stop() {
  schedule_->Stop();
  if (!thread_.IsCurrent()) {
    thread_.Join();
  }
}

}  // namespace vorn::fs
