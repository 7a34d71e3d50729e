#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

class CldbClient;

struct ResolvedUser {
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  std::string name;
  std::string impersonation_msg;  // Only the CLDB issues one.
};

// Remembers what a uid resolves to, so that a user is looked up once per time-out and not once per
// request. Any thread or fiber; a miss waits.
class UidCache {
 public:
  explicit UidCache(CldbClient& cldb) : cldb_(cldb) {}

  // These give null, or nothing, for a user who cannot be resolved.
  std::shared_ptr<const ResolvedUser> getGroups(uint32_t uid);
  std::string getEncryptedImpersonationMsg(uint32_t uid);

  // Whether the CLDB is asked, or else this machine's user database.
  void set_resolve_at_cldb(bool on) { resolveAtCldb_ = on; }

  void resetCache();

 private:
  struct Entry {
    std::shared_ptr<const ResolvedUser> user;  // Null for one that the CLDB does not know.
    MonoTime expires;

    bool Usable() const;
  };

  static Entry Filled(std::shared_ptr<const ResolvedUser> user);

  std::optional<Entry> FindUsable(uint32_t uid);
  std::shared_ptr<const ResolvedUser> ResolveAndRemember(uint32_t uid);
  Result<ResolvedUser> getGroupsFromIdStore2(uint32_t uid);  // From wherever users are resolved.
  Result<ResolvedUser> getGroupsFromCLDB(uint32_t uid);
  Result<ResolvedUser> getGroupsFromIdStore(uint32_t uid);
  void addNonClusterUser(uint32_t uid);

  // Keeps an entry that another thread filled meanwhile, so that concurrent misses of one uid
  // agree; gives what the cache holds for the uid afterwards.
  std::shared_ptr<const ResolvedUser> setGroups(uint32_t uid,
                                                std::shared_ptr<const ResolvedUser> user);

  CldbClient& cldb_;
  std::atomic<bool> resolveAtCldb_ = false;

  Mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;  // Guarded by mutex_.
};

}  // namespace vorn::fs
