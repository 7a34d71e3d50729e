#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dispatch/mutex.h"
#include "security/key_type.h"

namespace vorn::fs {

class TicketAndKey;

// The tickets that the process holds, one for each key type and cluster. Entries are added and
// replaced, never removed. Thread-safe. Every call that takes a type gives EINVAL for a bad one.
//
// Look tickets up through Security, which first reads the user's ticket file if it has changed.
class TicketAndKeyStore {
 public:
  // An empty `cluster` is the unnamed entry.
  Status SetTicketAndKey(ServerKeyType type, std::string_view cluster, const TicketAndKey& ticket);

  // Stores the value of a ticket-file line under the type of the key that sealed the ticket, with
  // YfsUtilKey counting as ServerKey. EBADF if it does not decode, E2BIG if it is too long.
  Status SetTicketAndKeyWithEncodedString(std::string_view cluster, std::string_view value);

  // Stores every line of a ticket file, up to the first bad one. Fails as above, with EINVAL for a
  // line without a value, or with the errno of reading the file.
  Status SetTicketAndKeyFile(const std::string& path);

  // ENOENT if there is none. Index 0 is the entry that was added last.
  Status GetTicketAndKeyForCluster(ServerKeyType type, std::string_view cluster,
                                   TicketAndKey* out) const;
  Status GetTicketAndKeyEntry(ServerKeyType type, size_t index, std::string* cluster,
                              TicketAndKey* out) const;

  // Makes every named ClusterKey ticket the ServerKey ticket of its cluster too.
  void UseClusterTicketAsServerTicket();

 private:
  struct Entry {
    std::string cluster;
    std::shared_ptr<const TicketAndKey> ticket;
  };

  // Returns whether the entry is a new one. Requires mutex_.
  bool Put(ServerKeyType type, Entry entry);

  mutable Mutex mutex_;
  std::array<std::vector<Entry>, kKeyTypeCount> entries_;  // Guarded by mutex_; oldest first.
};

}  // namespace vorn::fs
