#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/fid.h"
#include "base/status.h"
#include "dispatch/waiter.h"
#include "table/core/tablet_entry.h"

namespace vorn::fs {

class Inode;
class Table;

// The table's cached schema version, 0 before one is loaded.
uint64_t SchemaVersion(const Table& table);

// The DEBUG lines that a retry loop writes for one operation, each with the table's name. An
// operation that ends with ESTALE writes its own line.
struct RetryLines {
  const char* range = nullptr;  // Before a split tablet is looked up again.
  const char* moved = nullptr;  // Before a moved tablet is sent to again.
};

// The pause before a split tablet is looked up again: none, or growing from `first` by `step`
// to at most `most`.
struct RetryPause {
  Duration first = Duration::zero();
  Duration step = Duration::zero();
  Duration most = Duration::zero();

  static RetryPause None() { return {}; }
  static RetryPause Growing() {
    return {.first = Millis(100), .step = Millis(100), .most = Millis(1000)};
  }
};

// The tablet of one row key, as a request to it is sent and sent again: on ERANGE the cached
// entry is dropped and the key looked up anew, after the pause; on ESTALE the same, and the
// answer stands when the lookup names the same tablet. There is no bound. Tablet lookups that
// fail end the loop with their status.
//
// One thread; waits.
class TabletRetry {
 public:
  TabletRetry(Inode& inode, std::string_view key, RetryLines lines,
              RetryPause pause = RetryPause::None());

  Table& table() const { return table_; }
  const TabletEntry& tablet() const { return *tablet_; }

  // The first lookup.
  Status Lookup();

  // After the server answered `answer` for the current tablet: true to send again, with the
  // tablet repaired; false when `*answer` is the outcome (perhaps the lookup's failure).
  bool Repair(Status* answer);

  // ERANGE's repair alone: drop, pause, look up. For a row of a reply that asks for it.
  Status NewTablet();

  // The pause alone, which then grows; for a row that asks to be sent again later.
  void Pause();

  // Sends with `send(tablet file id)` until the answer stands.
  template <typename Send>
  Status Run(Send send) {
    VORN_TRY(Lookup());
    for (;;) {
      Status answer = send(tablet_->fid);
      if (!Repair(&answer)) return answer;
    }
  }

 private:
  Status Relookup();

  Inode& inode_;
  Table& table_;
  std::string key_;
  RetryLines lines_;
  RetryPause pause_;
  Duration next_pause_;
  std::shared_ptr<const TabletEntry> tablet_;
};

// Sends a single-row request to the key's tablet until its answer stands, with the table's schema
// version set and the reply cleared before each send. Notes in `refresh` whether a reply asked for
// the schema to be read again. The calling thread watches for each reply before it sleeps.
template <typename Request, typename Reply, typename Send>
Status SendToRowTablet(TabletRetry& retry, Request& request, Reply& reply, bool* refresh,
                       Send send) {
  return retry.Run([&](const Fid& tablet) {
    request.set_schemavn(SchemaVersion(retry.table()));
    reply.Clear();
    const ScopedWaitWatch watch(kReplyWatchPauses);
    const Status answer = send(tablet);
    *refresh = *refresh || reply.schemachanged();
    return answer;
  });
}

// Reads the table's schema again; for the end of an operation that a reply asked it of. Its
// result does not matter to the operation.
void RefreshSchemaIf(Inode& inode, bool asked);

}  // namespace vorn::fs
