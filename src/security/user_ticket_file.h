#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/status.h"
#include "dispatch/mutex.h"
#include "security/ticket_store.h"
#include "vorn/export.h"

namespace vorn::fs {

// A host may name the user's ticket file here, before it connects.
VORN_EXPORT extern char userTicketPath[1024];

// Keeps a ticket store up to date with the user's ticket file, which another process may renew at
// any time. Which file that is gets settled by the first load. Thread-safe.
class UserTicketFile {
 public:
  UserTicketFile(TicketAndKeyStore& store, uint32_t euid) : store_(store), euid_(euid) {}

  // `userTicketPath`, else VORN_TICKETFILE_LOCATION, else /tmp/vornticket_<effective uid>.
  std::string GetUserTicketAndKeyFileLocation() const;

  // Loads `path` and, if that succeeds, watches it from now on. Fails as the store's call does.
  Status SetTicketAndKeyFile(const std::string& path);

  // Loads the watched file if it has changed, or the one at the location above if none is watched
  // yet. ENOENT if the load fails; a watched file that is gone is no failure.
  Status GetAndSetTicketAndKeyFile();

  // Whether the watched file exists and differs from what was loaded last.
  bool IsTicketFileUpdated() const;

  // When the watched file was modified, in seconds since the epoch; -1 if there is none.
  int64_t GetTicketUpdatedTime() const;

 private:
  // These require mutex_.
  std::optional<FileStamp> StampOfWatchedFile() const;
  Status LoadWatchedFile(const std::optional<FileStamp>& stamp);

  TicketAndKeyStore& store_;
  const uint32_t euid_;

  mutable Mutex mutex_;
  std::optional<std::string> path_;  // Guarded by mutex_.
  std::optional<FileStamp> loaded_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
