// JNISecurity: what a server process learns from the CLDB, its key and the blacklist.

#include "api/jni/security/error_holder.h"
#include "api/jni/support/java_values.h"
#include "java/com_vorn_security_JNISecurity.h"
#include "rpc/blacklisting.h"
#include "rpc/keys/security_helper.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

// Nothing, and an exception, for a list without a user.
std::vector<uint32_t> UsersOfBlacklistCall(JNIEnv* env, jintArray array) {
  // Both blacklist natives come through here, and an empty result tells them to return at once, as
  // the exception is already pending. The message names the first of them in either case.
  const std::vector<uint32_t> uids = ReadInts(env, array);
  if (uids.empty()) {
    ThrowIllegalArgument(
        env, "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted.");
  }
  return uids;
}

}  // namespace

extern "C" {

jint Java_com_vorn_security_JNISecurity_PopulateServerKeyAndTicket(JNIEnv* env, jclass,
                                                                   jlongArray handles,
                                                                   jstring cluster) {
  if (cluster == nullptr) {
    ThrowIllegalArgument(env, "JNISecurity_PopulateServerKeyAndTicket: NULL cluster name argument");
    // The code only fills the return value, since Java sees the exception instead.
    return EINVAL;
  }

  std::vector<RpcBinding*> cldbs;
  for (const uint64_t handle : ReadLongs(env, handles)) {
    // Zero handles are passed over, so {0, h, 0} leaves one binding. The pointers are borrowed:
    // the bindings must stay alive until the call below returns.
    if (handle != 0) cldbs.push_back(FromHandle<RpcBinding>(handle));
  }
  // A list of nothing but zeros counts as no list at all.
  if (cldbs.empty()) {
    ThrowIllegalArgument(env,
                         "JNISecurity_PopulateServerKeyAndTicket: No Bindings passed in argument");
    return EINVAL;
  }
  return SecurityHelper::PopulateVornServerKeyAwait(cldbs, *ReadString(env, cluster)).code();
}

void Java_com_vorn_security_JNISecurity_BlacklistAndCloseConnections(JNIEnv* env, jclass,
                                                                     jintArray users,
                                                                     jlongArray times,
                                                                     jboolean replace) {
  const std::vector<uint32_t> uids = UsersOfBlacklistCall(env, users);
  // No further JNI look-ups may be made with the exception pending, so the times are not read.
  if (uids.empty()) return;

  const std::vector<uint64_t> times_ms = ReadLongs(env, times);
  if (times_ms.empty()) {
    return ThrowIllegalArgument(
        env, "JNISecurity_BlacklistAndCloseConnections: No blacklisting times specified.");
  }
  // Users and times are matched by position, so three users with two times would read past the end
  // of the times in the loop below.
  if (times_ms.size() != uids.size()) {
    return ThrowIllegalArgument(env,
                                "JNISecurity_BlacklistAndCloseConnections: Number of user ids does "
                                "not equal number of blacklist times passed");
  }

  std::vector<BlacklistEntry> entries;
  // Users {1001, 1002} with times {5, 9} become the entries {1001, 5} and {1002, 9}.
  for (size_t i = 0; i < uids.size(); ++i) entries.push_back({uids[i], times_ms[i]});
  BlacklistUsersAndCloseConnections(entries, replace);
}

void Java_com_vorn_security_JNISecurity_RemoveFromBlacklist(JNIEnv* env, jclass, jintArray users) {
  const std::vector<uint32_t> uids = UsersOfBlacklistCall(env, users);
  // The native's own name is the long one, so this calls the library function, not itself.
  if (!uids.empty()) RemoveFromBlacklist(uids);
}

}  // extern "C"
