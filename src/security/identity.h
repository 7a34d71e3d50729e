#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::fs {

class CredentialsMsg;

// What is known of the user on whose behalf requests are sent.
struct ThreadUserRecord {
  uint32_t uid = 0;
  std::optional<uint32_t> egid;   // Goes first among the groups of a request.
  std::vector<uint32_t> gids;     // Empty while they have not been looked up.
  uint32_t carried_id = 0;        // Passed on in every request unless it is 0.
  std::string impersonation_msg;  // Encrypted by the cluster; empty for none.
  std::string user_name;          // Empty when unknown.
  bool may_lack_groups = false;   // A host's own credentials go out even if they name no group.

  bool operator==(const ThreadUserRecord&) const = default;
};

// Who is asking: an immutable record, or nobody, in which case a client acts as its default user.
// Copies are cheap and may go to any thread. To change something, copy the record and make a new
// Identity of it.
//
// Every thread and every fiber has a current identity. Operations and pool tasks inherit it; other
// work that leaves the thread keeps Current() and runs under a ScopedIdentity.
class Identity {
 public:
  Identity() = default;
  explicit Identity(ThreadUserRecord user);

  // The uid, the groups, the first of them as the effective one, the impersonation message and the
  // carried id. The name is not taken.
  static Identity FromCredentials(const CredentialsMsg& creds);

  static Identity Current();

  // For the front doors: stays until another call replaces it.
  static void SetCurrent(Identity identity);

  // Current() without the copy: null for nobody, and good until the current identity is replaced.
  static const ThreadUserRecord* CurrentUser();

  // False for nobody, who has no record.
  explicit operator bool() const { return user_ != nullptr; }
  const ThreadUserRecord& operator*() const { return *user_; }
  const ThreadUserRecord* operator->() const { return user_.get(); }

  // Compares the records.
  bool operator==(const Identity& other) const;

 private:
  friend class ScopedIdentity;

  std::shared_ptr<const ThreadUserRecord> user_;
};

// Makes `identity` the current one, and at the end of the scope puts back exactly what was there.
// A thread keeps the record it installed last, so that a scope of the same identity as the one
// before it on that thread takes no copy: a copy counts on the record's shared count, which every
// thread serving the same user touches.
class [[nodiscard]] ScopedIdentity {
 public:
  explicit ScopedIdentity(const Identity& identity);
  ~ScopedIdentity();

  ScopedIdentity(const ScopedIdentity&) = delete;
  ScopedIdentity& operator=(const ScopedIdentity&) = delete;

 private:
  Identity previous_;
};

}  // namespace vorn::fs
