#include "security/identity.h"

#include "dispatch/task_context.h"
#include "proto/security.pb.h"

namespace vorn::fs {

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

ScopedIdentity::ScopedIdentity(Identity identity) : previous_(Identity::Current()) {
  Identity::SetCurrent(std::move(identity));
}

ScopedIdentity::~ScopedIdentity() { Identity::SetCurrent(std::move(previous_)); }

}  // namespace vorn::fs
