#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "client/attachments.h"
#include "dispatch/periodic_thread.h"
#include "file/io/write/due_list.h"

namespace vorn::fs {

// A client's thread for what an application leaves behind. Once a second it sends the write buffers
// that have been open for too long, and then makes the postponed time updates that are due.
// Thread-safe; nothing here waits.
class IdleFlusherList : public ClientAttachment {
 public:
  explicit IdleFlusherList(VorClient& client);

  // Runs `flush` after the idle time-out. Nothing if idle flushing is off.
  std::optional<DueList::Ticket> Append(Task flush);
  void Remove(DueList::Ticket ticket) { buffers_.Remove(ticket); }

  // Runs `update` in three to four seconds. Nothing if the thread could not be started.
  std::optional<DueList::Ticket> Defer(Task update);
  void RemoveDeferred(DueList::Ticket ticket) { deferred_.Remove(ticket); }

  void Shutdown() override { thread_.Stop(); }

 private:
  void RunIdleFlusher();

  DueList buffers_;
  DueList deferred_;
  std::atomic<int64_t> last_pass_sec_;
  bool started_ = false;
  PeriodicThread thread_;
};

}  // namespace vorn::fs
