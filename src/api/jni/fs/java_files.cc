#include "api/jni/fs/java_files.h"

#include <cstdio>
#include <map>
#include <vector>

#include "api/jni/fs/class_set.h"
#include "api/jni/support/constructor.h"
#include "api/jni/support/field.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "dispatch/fork_guard.h"
#include "dispatch/mutex.h"
#include "file/inode/inode.h"
#include "file/names/close.h"

namespace vorn::fs::jni {
namespace {

Mutex g_mutex;
std::map<jlong, std::vector<InodeRef>> g_held;  // Guarded by g_mutex; no entry is empty.

constinit Constructor g_inodeAttrCtor("(IIIJJZJ)V");

constinit Field g_attrCid("cid", "I");
constinit Field g_attrCinum("cinum", "I");
constinit Field g_attrUniq("uniq", "I");
constinit Field g_attrSize("filesize", "J");
constinit Field g_attrChunkSize("chunksize", "J");
constinit Field g_attrCompress("compress", "Z");
constinit Field g_attrFilePtr("filePtr", "J");

}  // namespace

jlong HoldFileForJava(InodeRef inode) {
  const jlong handle = ToHandle(inode.get());
  const MutexLock lock(g_mutex);
  g_held[handle].push_back(std::move(inode));
  return handle;
}

InodeRef TakeFileFromJava(jlong handle) {
  // Every native that has a client or a file begins here.
  if (!CheckNotForkedChild().ok()) return {};
  const MutexLock lock(g_mutex);
  const auto found = g_held.find(handle);
  if (found == g_held.end()) return {};
  InodeRef taken = std::move(found->second.back());
  found->second.pop_back();
  if (found->second.empty()) g_held.erase(found);
  return taken;
}

Inode* JavaFile(jlong handle) {
  // Every native that has a client or a file begins here.
  if (!CheckNotForkedChild().ok()) return nullptr;
  const MutexLock lock(g_mutex);
  return g_held.contains(handle) ? FromHandle<Inode>(handle) : nullptr;
}

jobject createInodeAttr(JNIEnv* env, jclass inodeAttributes, Inode& inode, jlong handle) {
  const std::string name = inode.name();
  VORN_DEBUG(JniCommon, " -- Enter createInodeAttr -- file: %s", name.c_str());
  const jmethodID ctor = g_inodeAttrCtor.IdIn(env, inodeAttributes);
  if (ctor == nullptr) {
    VORN_ERROR(JniCommon, "Could not find InodeAttribute constructor");
    std::fputs("Could not find InodeAttribute constructor", stderr);
    return nullptr;
  }
  const VorClntFileAttr attr = inode.attributes();
  const Fid& fid = inode.fid();
  VORN_DEBUG(
      JniCommon, "createInodeAttr: file: %s, fileSize: %llu, chunkSize: %llu, fid: %llu.%llu.%llu",
      name.c_str(), static_cast<unsigned long long>(inode.fileSize()),
      static_cast<unsigned long long>(attr.chunkSize), static_cast<unsigned long long>(fid.cid),
      static_cast<unsigned long long>(fid.cinum), static_cast<unsigned long long>(fid.uniq));
  jobject made = env->NewObject(
      inodeAttributes, ctor, static_cast<jint>(fid.cid), static_cast<jint>(fid.cinum),
      static_cast<jint>(fid.uniq), static_cast<jlong>(inode.fileSize()),
      static_cast<jlong>(attr.chunkSize), static_cast<jboolean>(attr.compressed), handle);
  VORN_DEBUG(JniCommon, " -- Exit createInodeAttr -- file: %s", name.c_str());
  return made;
}

jobject GiveFileToJava(JNIEnv* env, InodeRef file) {
  Inode& inode = *file;
  const jlong handle = HoldFileForJava(std::move(file));
  jobject attributes = createInodeAttr(env, Classes().inodeAttributes, inode, handle);
  if (attributes == nullptr) Close(TakeFileFromJava(handle), /*flush=*/false).IgnoreError();
  return attributes;
}

void FillInodeAttr(JNIEnv* env, jobject attributes, Inode& inode, jlong handle) {
  const VorClntFileAttr attr = inode.attributes();
  g_attrCid.Set(env, attributes, static_cast<jint>(inode.fid().cid));
  g_attrCinum.Set(env, attributes, static_cast<jint>(inode.fid().cinum));
  g_attrUniq.Set(env, attributes, static_cast<jint>(inode.fid().uniq));
  g_attrSize.Set(env, attributes, static_cast<jlong>(inode.fileSize()));
  g_attrChunkSize.Set(env, attributes, static_cast<jlong>(attr.chunkSize));
  g_attrCompress.Set(env, attributes, static_cast<bool>(attr.compressed));
  g_attrFilePtr.Set(env, attributes, handle);
}

}  // namespace vorn::fs::jni
