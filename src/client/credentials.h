#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "client/default_identity.h"
#include "client/uid_cache.h"
#include "dispatch/mutex.h"
#include "security/identity.h"

namespace vorn::fs {

class CredentialsMsg;
class SetattrMsg;
enum ServerKeyType : int;

struct CredentialsOptions {
  // Acts for the user of this name instead of the current identity.
  std::optional<std::string_view> user_name = {};

  // Also gets the user and the effective group, as the owner of a new file.
  SetattrMsg* owner = nullptr;

  std::optional<uint64_t> capabilities = {};
};

// Turns the current identity into the credentials of a client's requests. Any thread or fiber but
// an RPC thread: a user may have to be looked up, here or at the CLDB.
class Credentials {
 public:
  struct Options {
    std::string cluster_name;
    ServerKeyType key_type;
    bool secure = false;
    bool separate_audit_path = false;
  };

  // Starts with the process's user, and on a secure cluster goes on to the ticket's.
  Credentials(CldbClient& cldb, Options options);

  // Makes the user of the cluster's present ticket the default one.
  Status UpdateCredentials();

  // EINVAL for a user who cannot be resolved, ENOENT when the ticket demands an impersonation
  // message and there is none.
  Status AddCredentials(CredentialsMsg* creds, const CredentialsOptions& options = {});

  // The uid that the next request would carry, and so the key of the per-user caches. Never waits.
  uint32_t CallerUid() const;

  // The same for a named user, if there is one. EINVAL for an unknown name.
  Result<uint32_t> GetCallerUid(std::optional<std::string_view> user_name);

  // What the current identity says, whether or not the client may act on it.
  uint32_t GetThreadLocalUserId() const;
  uint32_t GetThreadLocalEGroupId() const;

  // Who an operation acts as when its caller gave `creds`: the current identity for null, and when
  // the ticket does not let the client act for others. Install it with ScopedIdentity.
  Identity IdentityFor(const CredentialsMsg* creds) const;

  // For the front doors: these replace the current identity.
  void SetThreadLocalUserInfo(ThreadUserRecord user);
  void SetThreadLocalUserInfo(const CredentialsMsg* creds);
  void SetThreadLocalDefaultUserInfo();

  // For a door that acts as another user for a while: Restore puts back exactly what Save saw,
  // nobody included. ScopedIdentity does the same for a scope.
  static Identity SaveThreadLocalUserInfo() { return Identity::Current(); }
  static void RestoreThreadLocalUserInfo(Identity saved) { Identity::SetCurrent(std::move(saved)); }

  bool IsPartOfGroup(uint32_t uid, uint32_t gid);

  // The ids of the names that are given. EINVAL, or the CLDB's answer, for an unknown one.
  struct OwnerIds {
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
  };
  Result<OwnerIds> GetUserCreds(std::optional<std::string_view> user,
                                std::optional<std::string_view> group);

  // A user with the groups and the impersonation message, from where this client resolves users.
  // By uid only the CLDB is asked, so that fails with ENOSYS on a client that resolves locally.
  Result<ResolvedUser> AddCredsForUsername(std::optional<std::string_view> name);
  Result<ResolvedUser> AddCredsForUid(uint32_t uid);

  // The same from this machine's database alone.
  static Result<ResolvedUser> GetGidsForUser(const std::string& name);
  static Result<ResolvedUser> GetGidsForUser(uint32_t uid);

  // Whether a thread may act for that user, on a cluster that cannot check this itself.
  bool UserValidForOperation(uint32_t uid, std::optional<std::string_view> user_name) const;
  bool validates_users() const { return !options_.secure; }
  bool impersonation_allowed() const { return impersonation_allowed_; }

  bool resolveUserAtCLDB() const;
  void ForceLocalResolution();

  bool IsTicketsUserName(std::string_view name) const;
  void SetTicketsUserName(std::string_view name);

  // Every later request says so in its credentials.
  void set_creds_mark(bool on) { creds_mark_ = on; }
  void set_separate_audit_path(bool on) { separate_audit_path_ = on; }

  std::shared_ptr<const DefaultIdentity> default_identity() const;
  UidCache& uid_cache() { return uid_cache_; }

 private:
  bool IgnoresThreadUsers() const { return options_.secure && !impersonation_allowed_; }
  void Publish(DefaultIdentity identity);

  // These fill in the user alone.
  Status AddNamedUser(std::string_view name, CredentialsMsg* creds);
  Status AddCurrentUser(CredentialsMsg* creds);
  Status AddOtherUser(ThreadUserRecord user, bool needs_message, CredentialsMsg* creds);

  CldbClient& cldb_;
  const Options options_;
  UidCache uid_cache_{cldb_};
  std::atomic<bool> creds_mark_ = false;
  std::atomic<bool> separate_audit_path_ = options_.separate_audit_path;
  std::atomic<bool> force_local_resolution_ = false;

  mutable Mutex mutex_;
  std::shared_ptr<const DefaultIdentity> default_;  // Guarded by mutex_.

  // Copies of the default identity's, for the paths that take no lock.
  std::atomic<uint32_t> default_uid_ = 0;
  std::atomic<bool> impersonation_allowed_ = false;
};

}  // namespace vorn::fs
