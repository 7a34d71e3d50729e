#include "security/identity.h"

#include <utility>

#include "dispatch/task_context.h"
#include "proto/security.pb.h"

namespace vorn::fs {
namespace {

// The record that this thread's last scope installed, moved into the next scope of the same
// identity and back out of it.
thread_local std::shared_ptr<const ThreadUserRecord> lastInstalled;

}  // namespace

Identity::Identity(ThreadUserRecord user)
    : user_(std::make_shared<const ThreadUserRecord>(std::move(user))) {}

Identity Identity::FromCredentials(const CredentialsMsg& creds) {
  ThreadUserRecord user{.uid = creds.uid(),
                        .gids = {creds.gids().begin(), creds.gids().end()},
                        .carried_id = creds.carriedid(),
                        .impersonation_msg = creds.encryptedimpersonationmsg()};
  if (!user.gids.empty()) user.egid = user.gids.front();
  return Identity(std::move(user));
}

Identity Identity::Current() {
  Identity current;
  current.user_ = std::static_pointer_cast<const ThreadUserRecord>(CurrentTaskContext().identity);
  return current;
}

void Identity::SetCurrent(Identity identity) {
  CurrentTaskContext().identity = std::move(identity.user_);
}

const ThreadUserRecord* Identity::CurrentUser() {
  return static_cast<const ThreadUserRecord*>(CurrentTaskContext().identity.get());
}

bool Identity::operator==(const Identity& other) const {
  return user_ == other.user_ || (user_ && other.user_ && *user_ == *other.user_);
}

ScopedIdentity::ScopedIdentity(const Identity& identity) {
  std::shared_ptr<const ThreadUserRecord> installed =
      identity.user_ != nullptr && lastInstalled == identity.user_ ? std::move(lastInstalled)
                                                                   : identity.user_;
  previous_.user_ = std::static_pointer_cast<const ThreadUserRecord>(
      std::exchange(CurrentTaskContext().identity, std::move(installed)));
}

ScopedIdentity::~ScopedIdentity() {
  std::shared_ptr<const void> installed =
      std::exchange(CurrentTaskContext().identity, std::move(previous_.user_));
  if (installed != nullptr) {
    lastInstalled = std::static_pointer_cast<const ThreadUserRecord>(std::move(installed));
  }
}

}  // namespace vorn::fs
