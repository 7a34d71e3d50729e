// The security policies of a path and, if asked, of everything below it.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/file_policies.h"
#include "file/names/policy_lookup.h"
#include "file/names/readdir_iter.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

using Ids = std::vector<uint32_t>;

std::string FidText(const Fid* fid) { return fid != nullptr ? fid->ToString() : "0.0.0"; }

// Sorted; EINVAL if an id comes twice.
Result<Ids> sortAndCheckDuplicatePolicies(std::vector<uint32_t> ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    VORN_DEBUG(JniCommon, "sortAndCheckDuplicatePolicies policyIds[%zu] = %d", i,
               static_cast<int>(ids[i]));
  }
  std::ranges::sort(ids);
  Status status;
  for (size_t i = 0; i < ids.size(); ++i) {
    VORN_DEBUG(JniCommon, "sortAndCheckDuplicatePolicies sorted policyIds[%zu] = %d", i,
               static_cast<int>(ids[i]));
    if (i > 0 && ids[i] == ids[i - 1]) {
      VORN_ERROR(JniCommon, "sortAndCheckDuplicatePolicies found duplicate policyId %d",
                 static_cast<int>(ids[i]));
      status = Status(EINVAL);
    }
  }
  if (!status.ok()) return status;
  return ids;
}

// The entry's policies; empty for none.
Result<Ids> CurrentIds(const DirEntryCtx& entry) {
  if (entry.attr.compositePolicyId == 0) return Ids();
  VORN_ASSIGN(PolicyIds ids,
              PolicyLookup(*entry.client).FillCompositePolicyIds(entry.attr.compositePolicyId));
  return Ids(ids.begin(), ids.end());
}

enum class Change { kAdd, kSet, kRemove };

struct ChangeTexts {
  const char* name;  // "addsecuritypolicies"
  const char* no_path;
  const char* read_failed;  // Of a call-back: "AddSecurityPoliciesCb failed for"
  const char* abort;
  const char* failed;  // "AddSecurityPolicyIds"
};

constexpr ChangeTexts kAddTexts = {
    "addsecuritypolicies", "addsecuritypolicies failed: Could not get name",
    "AddSecurityPoliciesCb failed for", "AddSecurityPolicyIds setShouldAbort on readdiriter",
    "AddSecurityPolicyIds"};
constexpr ChangeTexts kSetTexts = {
    "setsecuritypolicies", "setsecuritypolicies failed: Could not get path",
    "SetSecurityPoliciesCb failed for", "SetSecurityPolicyIds setShouldAbort on readdiriter",
    "SetSecurityPolicyIds"};
constexpr ChangeTexts kRemoveTexts = {
    "removesecuritypolicies", "removesecuritypolicies failed: Could not get path",
    "RemoveSecurityPoliciesCb path", nullptr, "RemoveSecurityPolicyIds"};

// What the entry is to carry; nothing when that is what it carries.
std::optional<Ids> Wanted(Change change, const Ids& current, const Ids& requested, bool hadNone) {
  Ids result;
  switch (change) {
    case Change::kAdd:
      std::ranges::set_union(current, requested, std::back_inserter(result));
      if (!hadNone && result.size() == current.size()) return std::nullopt;
      return result;
    case Change::kSet:
      if (!hadNone && current == requested) return std::nullopt;
      return requested;
    case Change::kRemove:
      if (hadNone) return std::nullopt;
      std::ranges::set_difference(current, requested, std::back_inserter(result));
      if (result.size() == current.size()) return std::nullopt;
      return result;
  }
  return std::nullopt;
}

Status ChangeEntry(Change change, const ChangeTexts& texts, const Ids& requested,
                   const DirEntryCtx& entry) {
  const uint32_t composite = entry.attr.compositePolicyId;
  const Result<Ids> current = CurrentIds(entry);
  if (!current.ok()) {
    VORN_ERROR(JniCommon, "%s %s fid %s parentFid %s,compid: %u error %d", texts.read_failed,
               entry.path.c_str(), entry.fid.ToString().c_str(), FidText(entry.parentFid).c_str(),
               composite, current.code());
    return current.status();
  }
  const std::optional<Ids> wanted = Wanted(change, *current, requested, composite == 0);
  if (!wanted) return Status::Ok();

  uint32_t refused = 0;
  const Status status =
      FilePolicies(*entry.client)
          .SetSecurityPolicy(entry.fid, *wanted, change == Change::kRemove ? nullptr : &refused);
  if (status.ok()) return status;
  if (change == Change::kRemove) {
    VORN_ERROR(JniCommon, "%s fail for %s fid %s parentFid %s error %d", texts.failed,
               entry.path.c_str(), entry.fid.ToString().c_str(), FidText(entry.parentFid).c_str(),
               status.code());
    return status;
  }
  const bool abort = std::ranges::find(requested, refused) != requested.end();
  if (abort) {
    VORN_ERROR(JniCommon, "%s", texts.abort);
    entry.iter->setShouldAbort(true);
  }
  VORN_ERROR(JniCommon,
             "%s failed for %s, fid %s parentFid %s,error %d, failedPolicyId %d "
             "readdiriterabort %d",
             texts.failed, entry.path.c_str(), entry.fid.ToString().c_str(),
             FidText(entry.parentFid).c_str(), status.code(), static_cast<int>(refused),
             abort ? 1 : 0);
  return status;
}

jint ChangePolicies(JNIEnv* env, Change change, const ChangeTexts& texts, jlong handle,
                    jstring javaPath, jintArray javaIds, jboolean recursive, jobject user) {
  const std::optional<std::string> path = RequireString(env, javaPath, "%s", texts.no_path);
  if (!path) return EINVAL;
  const bool deep = recursive == JNI_TRUE;
  VORN_DEBUG(JniCommon, "Enter JNI %s: path %s recursive %s", texts.name, path->c_str(),
             deep ? "TRUE" : "FALSE");
  const std::vector<uint32_t> given = ReadInts(env, javaIds);
  if (path->empty()) {
    VORN_ERROR(JniCommon, "%s failed, invalid path, path length of 0", texts.name);
    return EINVAL;
  }
  if (given.empty() && change != Change::kSet) {
    VORN_ERROR(JniCommon, "%s, no input policy ids given", texts.name);
    return EINVAL;
  }
  if (given.empty()) VORN_DEBUG(JniCommon, "setsecuritypolicies Set composite id 0");
  const Result<Ids> requested = sortAndCheckDuplicatePolicies(given);
  if (!requested.ok()) return EINVAL;
  const Result<VorClient*> client = ClientAsUser(env, handle, user);
  if (!client.ok()) return UserFailureResult(client.status());

  // A link below the start must not lead the change out of the tree, and a file that kept its
  // policies must not go unreported.
  ReaddirIter walk(
      [&](const DirEntryCtx& entry) { return ChangeEntry(change, texts, *requested, entry); },
      {.recursive = deep, .follow_links = false, .keep_first_failure = true});
  const Status status = walk.ForEachDirEntry(**client, *path);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, "%s failed for dir %s, error = %s(%d)", texts.name, path->c_str(),
               ErrorText(status), status.code());
  }
  VORN_DEBUG(JniCommon, "Exit JNI %s: path %s ", texts.name, path->c_str());
  return status.code();
}

Status printPolicy(const DirEntryCtx& entry) {
  const uint32_t composite = entry.attr.compositePolicyId;
  if (composite == 0) {
    std::printf("%s\n", entry.path.c_str());
    return Status::Ok();
  }
  std::string names;
  const Status status = PolicyLookup(*entry.client).FillSecurityPolicyNames(composite, &names);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, "printPolicy failed for %s, fid %s parentFid %s,compid: %u error %d",
               entry.path.c_str(), entry.fid.ToString().c_str(), FidText(entry.parentFid).c_str(),
               composite, status.code());
    return status;
  }
  std::printf("%s %s\n", entry.path.c_str(), names.c_str());
  return Status::Ok();
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_printsecuritypolicies(
    JNIEnv* env, jclass, jlong handle, jstring javaPath, jboolean recursive, jobject user) {
  const std::optional<std::string> path =
      RequireString(env, javaPath, "printsecuritypolicies failed: Could not get name");
  if (!path) return EINVAL;
  VORN_DEBUG(JniCommon, "printsecuritypolicies: name %s ", path->c_str());
  if (path->empty()) {
    VORN_ERROR(JniCommon, "printsecuritypolicies failed, invalid path, path name length of 0");
    return EINVAL;
  }
  const Result<VorClient*> client = ClientAsUser(env, handle, user);
  if (!client.ok()) return UserFailureResult(client.status());

  ReaddirIter walk(printPolicy, {.recursive = recursive == JNI_TRUE});
  const Status status = walk.ForEachDirEntry(**client, *path);
  std::fflush(stdout);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, "printsecuritypolicies failed for dir %s, error = %s(%d)", path->c_str(),
               ErrorText(status), status.code());
  }
  return status.code();
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_addsecuritypolicies(
    JNIEnv* env, jclass, jlong client, jstring path, jintArray ids, jboolean recursive,
    jobject user) {
  return ChangePolicies(env, Change::kAdd, kAddTexts, client, path, ids, recursive, user);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_setsecuritypolicies(
    JNIEnv* env, jclass, jlong client, jstring path, jintArray ids, jboolean recursive,
    jobject user) {
  return ChangePolicies(env, Change::kSet, kSetTexts, client, path, ids, recursive, user);
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_removesecuritypolicies(
    JNIEnv* env, jclass, jlong client, jstring path, jintArray ids, jboolean recursive,
    jobject user) {
  return ChangePolicies(env, Change::kRemove, kRemoveTexts, client, path, ids, recursive, user);
}
