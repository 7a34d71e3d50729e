#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "security/identity.h"

namespace vorn::fs {

class CredentialsMsg;
class SetattrMsg;
class VorClient;

struct CredentialsOptions {
  // Acts for the user of this name instead of the current identity.
  std::optional<std::string_view> user_name = {};

  // Also gets the user and the effective group, as the owner of a new file.
  SetattrMsg* owner = nullptr;

  std::optional<uint64_t> capabilities = {};
};

// The user for whom a client acts when the current identity names nobody else: the process's, or
// on a secure cluster the ticket's. Immutable; a renewed ticket publishes a new one.
struct DefaultIdentity {
  uint32_t uid = 0;
  uint32_t euid = 0;
  uint32_t gid = 0;
  uint32_t egid = 0;
  std::vector<uint32_t> gids;  // The effective one first.
  std::string user_name;

  bool impersonation_allowed = false;
  bool ticket_has_id_lists = false;
  bool no_cldb_user_resolve = false;
  std::vector<uint32_t> ticket_ids;
  std::vector<uint32_t> ticket_sorted_ids;
};

// Turns the current identity into the credentials of a client's requests. Any thread or fiber but
// an RPC thread: a user may have to be looked up, here or at the CLDB.
class Credentials {
 public:
  explicit Credentials(VorClient& client);
  ~Credentials();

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

  bool IsPartOfGroup(uint32_t uid, uint32_t gid);

  // The ids of the names that are given. EINVAL, or the CLDB's answer, for an unknown one.
  struct OwnerIds {
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
  };
  Result<OwnerIds> GetUserCreds(std::optional<std::string_view> user,
                                std::optional<std::string_view> group);

  std::shared_ptr<const DefaultIdentity> default_identity() const;
};

}  // namespace vorn::fs
