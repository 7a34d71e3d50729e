#pragma once

#include <cstddef>
#include <memory>

#include "dispatch/condition.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

// Lets operations in until it is closed, and tells when the last has left. Thread-safe; it may be
// destroyed as soon as Drain has returned.
class OperationGate {
  struct Leaver {
    void operator()(OperationGate* gate) const { gate->Leave(); }
  };

 public:
  // An operation is inside for as long as its pass exists.
  using Pass = std::unique_ptr<OperationGate, Leaver>;

  // Empty once the gate is closed.
  Pass Enter() {
    MutexLock lock(mutex_);
    if (closed_) return nullptr;
    ++inside_;
    return Pass(this);
  }

  void Close() {
    MutexLock lock(mutex_);
    closed_ = true;
  }

  void Drain(Where where = Where::current()) {
    MutexLock lock(mutex_);
    const auto empty = [this] { return inside_ == 0; };
    emptied_.Wait(lock, empty, where);
  }

 private:
  void Leave() {
    MutexLock lock(mutex_);
    if (--inside_ == 0 && closed_) emptied_.NotifyAll();
  }

  Mutex mutex_;
  Condition emptied_;
  size_t inside_ = 0;    // Guarded by mutex_.
  bool closed_ = false;  // Guarded by mutex_.
};

}  // namespace vorn::fs
