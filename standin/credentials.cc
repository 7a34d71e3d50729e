/*
 * Builds credentials from the running process or from a message and writes them back to a message,
 * keeping the order of the groups because the first is the primary one.
 */
#include "standin/credentials.h"

#include <pwd.h>
#include <unistd.h>

#include <array>

#include "proto/security.pb.h"

namespace vorn::standin {
namespace {

// Empty for a user that the host does not know.
std::string NameOf(uid_t uid) {
  std::array<char, 16384> storage;
  passwd entry;
  passwd* found = nullptr;
  // found stays null on an error as well as for an unknown user. The entry's strings live in
  // storage, so the name is copied out before returning.
  getpwuid_r(uid, &entry, storage.data(), storage.size(), &found);
  return found != nullptr ? found->pw_name : "";
}

}  // namespace

Credentials Credentials::OfProcess() {
  Credentials user{.uid = geteuid(), .gids = {getegid()}, .name = NameOf(geteuid())};
  // The first call only asks for the number of groups, the second fetches them. A failure, -1,
  // counts as no groups.
  std::vector<gid_t> groups(std::max(getgroups(0, nullptr), 0));
  groups.resize(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0));
  for (const gid_t gid : groups) {
    // The list may repeat the effective group, which is already first.
    if (!user.InGroup(gid)) user.gids.push_back(gid);
  }
  return user;
}

Credentials Credentials::From(const fs::CredentialsMsg& message) {
  return {message.uid(), {message.gids().begin(), message.gids().end()}, message.username()};
}

void Credentials::CopyTo(fs::CredentialsMsg* message) const {
  message->set_uid(uid);
  message->mutable_gids()->Assign(gids.begin(), gids.end());
  if (!name.empty()) message->set_username(name);
}

}  // namespace vorn::standin
