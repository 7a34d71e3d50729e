// Where things are: the paths of file ids, the attributes of an open file, container locations,
// the coordination service, and the clusters of the global namespace.

#include <optional>
#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_files.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "cldb/cid_cache.h"
#include "cldb/cluster_queries.h"
#include "cldb/container_lookup.h"
#include "cldb/registration/global_namespace.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "file/inode/attributes.h"
#include "file/inode/inode.h"
#include "file/names/mount_paths.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "proto/cldb.pb.h"
#include "proto/common.pb.h"

namespace vorn::fs::jni {
namespace {

constexpr size_t kMaxServerText = 255;

Fid FidOf(jint cid, jint cinum, jint uniq) {
  return {static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum), static_cast<uint32_t>(uniq)};
}

enum class PathOf { kOwn, kParent, kNone };

// Whose mount path names a file of this type: some files live in their parent's name.
PathOf WhosePath(FileType type, int subtype) {
  switch (type) {
    case FTRegular:
      if (subtype == FSTInval) return PathOf::kOwn;
      if (subtype == FSTRegBucket || subtype == FSTRegSpill || subtype == FSTRegSortedBucket) {
        return PathOf::kParent;
      }
      return PathOf::kNone;
    case FTDirectory:
    case FTFidmap:
    case FTDevice:
    case FTOverflow:
      return PathOf::kOwn;
    case FTKvstore:
      if (subtype == FSTKvTable) return PathOf::kOwn;
      if ((subtype >= FSTKvTabletMap && subtype <= FSTKvTableStats) || subtype == FSTKvIndexTable) {
        return PathOf::kParent;
      }
      return PathOf::kNone;
    case FTFilelet:
      return PathOf::kParent;
    default:
      return PathOf::kNone;
  }
}

// The fid whose mount path is asked for, or nothing for a type that has none.
std::optional<Fid> MountedFid(const VorClntFileAttr& attr) {
  switch (WhosePath(attr.type, attr.subtype)) {
    case PathOf::kOwn:
      return attr.fid;
    case PathOf::kParent: {
      Fid parent = attr.parent;
      if (parent.cid == UINT32_MAX) parent.cid = attr.fid.cid;
      return parent;
    }
    case PathOf::kNone:
      break;
  }
  return std::nullopt;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_NewFidPath(JNIEnv* env, jclass, jlong handle,
                                                                  jstring, jint cid, jint cinum,
                                                                  jint uniq, jobject user,
                                                                  jstring javaPath,
                                                                  jboolean force) {
  const Fid fid = FidOf(cid, cinum, uniq);
  VORN_DEBUG(JniCommon, " -- Enter JNI NewFidPath -- %lld.%lld.%lld", fid);
  VorClient* client = JavaClient(handle);
  if (client == nullptr) return EINVAL;
  if (const Status set = SetThreadUser(env, *client, user); !set.ok()) return set.code();
  const std::optional<std::string> path = ReadString(env, javaPath);
  if (!path) {
    VORN_ERROR(JniCommon, "NewFidPath failed for fid: %llu.%llu.%llu, path: **NULL PATH**", fid);
    return EINVAL;
  }
  MountPaths(*client).NewFidPath(fid, *path, force != JNI_FALSE);
  VORN_DEBUG(JniCommon, " -- Exit JNI NewFidPath -- %lld.%lld.%lld", fid);
  return 0;
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getPathFromFid(
    JNIEnv* env, jclass, jlong handle, jstring javaUser, jint cid, jint cinum, jint uniq,
    jobject user, jboolean useCache, jboolean cacheOnly) {
  const Fid fid = FidOf(cid, cinum, uniq);
  VORN_DEBUG(JniCommon, " -- Enter JNI getPathFromFid -- %lld.%lld.%lld", fid);
  VorClient* client = JavaClient(handle);
  if (client == nullptr || !SetThreadUser(env, *client, user).ok()) return nullptr;
  const std::optional<std::string> userName =
      javaUser != nullptr ? ReadString(env, javaUser) : std::nullopt;

  VorClntFileAttr attr;
  if (const Status status = client->Attached<Attributes>().GetAttr(fid, &attr); !status.ok()) {
    VORN_ERROR(JniCommon, "getAttr failed for fid:%llu.%llu.%llu, rpc error:%s", fid,
               ErrorText(status));
    return nullptr;
  }
  const std::optional<Fid> mounted = MountedFid(attr);
  if (!mounted) {
    VORN_ERROR(JniCommon,
               "getPathFromFid failed for fid: %llu.%llu.%llu, Unsupported fileType %lld "
               ",filesubType %lld",
               fid, static_cast<long long>(attr.type), static_cast<long long>(attr.subtype));
    return nullptr;
  }
  const Result<std::optional<std::string>> path =
      MountPaths(*client).GetMountPath(*mounted, {.user_name = userName,
                                                  .use_cache = useCache != JNI_FALSE,
                                                  .cache_only = cacheOnly != JNI_FALSE});
  VORN_DEBUG(JniCommon, " -- Exit JNI getPathFromFid -- %lld.%lld.%lld", fid);
  return path.ok() && *path ? NewString(env, **path) : nullptr;
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_getContainerInfo(
    JNIEnv* env, jclass, jlong handle, jintArray javaCids, jobject errorValue, jobject user) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getContainerInfo -- ");
  VorClient* client = JavaClient(handle);
  if (client == nullptr || javaCids == nullptr) {
    SetError(env, errorValue, EINVAL);
    return nullptr;
  }
  if (const Status set = SetThreadUser(env, *client, user); !set.ok()) {
    SetError(env, errorValue, set.code());
    return nullptr;
  }
  const std::vector<uint32_t> cids = ReadInts(env, javaCids);
  cldb::ContainerLookupResponse reply;
  if (const Status status = getContainerInfo(client->cid_cache().cldb(), cids, &reply);
      !status.ok()) {
    VORN_ERROR(JniCommon, "Failed to get the container info err %u", status.code());
    SetError(env, errorValue, status.code());
    return nullptr;
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getContainerInfo -- ");
  return NewMessage(env, reply);
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getZkConnectString(JNIEnv* env, jclass,
                                                                             jlong handle,
                                                                             jboolean useCache) {
  VorClient* client = JavaClient(handle);
  if (client == nullptr) return nullptr;
  std::optional<std::string> text =
      useCache != JNI_FALSE ? client->zk_connect_string() : std::nullopt;
  if (!text) {
    // A failed refresh leaves the string that was known, however old.
    if (const std::optional<std::string> fetched = getZkConnectString(client->cid_cache().cldb())) {
      client->SetZkConnectString(*fetched);
    }
    text = client->zk_connect_string(/*however_old=*/true);
  }
  return text && !text->empty() ? NewString(env, *text) : nullptr;
}

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_getAttrs(JNIEnv* env, jclass, jlong,
                                                                 jlong handle, jobject attributes) {
  Inode* inode = JavaFile(handle);
  const std::string name = inode != nullptr ? inode->name() : "(null)";
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug, " -- Enter JNI inode getAttrs -- %s ",
                   name.c_str());
  if (inode == nullptr) {
    VORN_ERROR(JniCommon, "getAttrs: null inode");
    return -1;
  }
  if (attributes == nullptr) {
    VORN_TRACE_SPLIT(JniCommon, TraceLevel::kError, "getAttrs: null attr for file %s",
                     name.c_str());
    return -1;
  }
  const auto size = static_cast<unsigned long long>(inode->fileSize());
  VORN_DEBUG(JniCommon,
             "GetInodeAttrFieldIDs: File %s, Fid: %llu.%llu.%llu, fileSize: %llu, chunkSize: %llu",
             name.c_str(), inode->fid(), size,
             static_cast<unsigned long long>(inode->attributes().chunkSize));
  FillInodeAttr(env, attributes, *inode, handle);
  VORN_TRACE_SPLIT(JniCommon, TraceLevel::kDebug,
                   " -- Exit JNI inode getAttrs -- %s fileSize = %llu", name.c_str(), size);
  return static_cast<jlong>(size);
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornClient_getServerForCid(JNIEnv* env, jclass,
                                                                          jlong handle, jint cid,
                                                                          jobject errorValue) {
  VORN_DEBUG(JniCommon, " -- Enter JNI getServerForCid -- %lld", static_cast<long long>(cid));
  VorClient* client = JavaClient(handle);
  const Result<ContainerHosts> hosts = client != nullptr
                                           ? client->cid_cache().GetHostsPortsForCid(
                                                 static_cast<uint32_t>(cid), /*want_master=*/true)
                                           : Result<ContainerHosts>(Status(EINVAL));
  jstring server = nullptr;
  if (hosts.ok() && !hosts->master.host.empty()) {
    std::string text = hosts->master.host + ":" + std::to_string(hosts->master.port);
    if (text.size() > kMaxServerText - 1) text.resize(kMaxServerText - 1);
    server = NewString(env, text);
  } else {
    VORN_ERROR(JniCommon, "getServerForCid Could not get server info for cid %u",
               static_cast<uint32_t>(cid));
    if (!hosts.ok()) SetError(env, errorValue, hosts.code());
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI getServerForCid -- %lld", static_cast<long long>(cid));
  return server;
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornClient_fetchGNSClusters(JNIEnv* env, jclass,
                                                                              jlong handle) {
  VorClient* client = JavaClient(handle);
  FCClusterConfParser* table = ClusterTable();
  if (client == nullptr || table == nullptr) return nullptr;
  return NewMessage(env, GetCGInfoAndUpdateGlobalConf(client->cid_cache().cldb(), *table));
}
