// The key-value store client: a client bound to the one file server of the container whose root
// holds the process's namespace of key-value stores. These natives take no error value and no user:
// they return their status, and act as the client's default user.

#include <memory>
#include <string>

#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/fs/kv_namespace.h"
#include "api/jni/fs/path_native.h"
#include "api/jni/support/java_values.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "cldb/cid_cache.h"
#include "cldb/cldb_addresses.h"
#include "client/client_registry.h"
#include "client/connect.h"
#include "client/process_settings.h"
#include "client/startup.h"
#include "client/vor_client.h"
#include "client/working_directory.h"
#include "config/settings_files.h"
#include "file/inode/attributes.h"
#include "java/com_vorn_kvstore_KvStoreClient.h"
#include "proto/common.pb.h"

namespace vorn::fs::jni {
namespace {

// The server that the Java caller names, and its first address.
struct NamedServer {
  std::shared_ptr<Server> server;
  IpAddr address;
};

Result<NamedServer> ReadServer(JNIEnv* env, jbyteArray data) {
  auto server = std::make_shared<Server>();
  IpAddr address;
  if (ReadMessage(env, data, server.get()) && server->ips_size() > 0) {
    address.CopyFrom(server->ips(0));
  }
  if (!address.isValid()) {
    VORN_ERROR(JniCommon, "OpenClientWithCid: invalid server Server info");
    return Status(EINVAL);
  }
  return NamedServer{std::move(server), address};
}

// Without a name, the cluster is the clusters file's first.
Result<ClientHandle> OpenKvClient(JNIEnv* env, const std::optional<std::string>& name, jint rootCid,
                                  jbyteArray serverData, jint port, jint rpcThreads,
                                  const std::optional<std::string>& coreSite) {
  VorClientInitParams params = clientInitParams();
  InitGT().IgnoreError();
  const bool rootWasUnset = !KvRoot().has_value();
  if (rootWasUnset && rootCid == 0) {
    VORN_ERROR(JniCommon, "OpenClientWithCid: no root container id");
    return Status(EINVAL);
  }
  if (!SetKvRootOnce(static_cast<uint32_t>(rootCid), rootWasUnset)) {
    VORN_ERROR(JniCommon, "OpenClientWithCid: the key-value root is in container %u, not %d",
               KvRoot()->cid, rootCid);
    return Status(EINVAL);
  }
  if (coreSite && !coreSite->empty() &&
      !parseOptions(&params, coreSite, [](const std::string& path) {
         return setWorkingDirectory(path);
       }).ok()) {
    VORN_ERROR(JniCommon, "parseOptions Failed for coreSiteXmlPath: %s", coreSite->c_str());
  }
  if (const Status started = JavaInit(&params, rpcThreads > 0 ? rpcThreads : 1); !started.ok()) {
    VORN_ERROR(JniCommon, "OpenClientWithCid: JavaInit failed with err %lld", started.code());
    return started;
  }

  const std::string cluster = name ? *name : getDefaultClusterName().value_or("");
  const ClusterConfEntry* entry = FindCluster(cluster, /*port=*/0, /*ask_global_namespace=*/false);
  if (entry == nullptr) {
    VORN_DEBUG(JniCommon, "OpenClientWithCid: LookupCluster failed to find cluster entry %s",
               cluster.c_str());
    return Status(ENOENT);
  }
  Result<ClientHandle> client = ClientRegistry::Instance().GetClient(
      {.cluster = entry, .key_value = true}, [&]() -> Result<ClientOptions> {
        VORN_ASSIGN(NamedServer named, ReadServer(env, serverData));
        ClientOptions options = ClientOptionsFrom(params);
        options.cluster_name = cluster;
        if (port != 0) {
          options.cldbs = PopulateOneIpPortInfoOfCldb(named.address, static_cast<uint16_t>(port));
        }
        options.root_cid = static_cast<uint32_t>(rootCid);
        options.server = std::move(named.server);
        options.fixed_server = true;
        return options;
      });
  if (!client.ok()) {
    VORN_ERROR(JniCommon, "OpenClientWithCid: GetClient Failed cluster %s", cluster.c_str());
  }
  return client;
}

// The client and the root for the natives that work on paths; null for an unknown handle, or
// before any key-value open has set the root. The thread acts as the client's default user.
VorClient* KvClient(JNIEnv* env, jlong handle) {
  VorClient* client = JavaClient(handle);
  if (client == nullptr || !KvRoot()) {
    VORN_ERROR(JniCommon, "Unknown key-value client handle %lld", static_cast<long long>(handle));
    return nullptr;
  }
  return SetThreadUser(env, *client, nullptr).ok() ? client : nullptr;
}

// The file's attributes; the result is 0 when there are none.
template <typename Read>
jint FromAttributes(JNIEnv* env, jlong handle, jbyteArray fidBytes, const char* failed, Read read) {
  FidMsg message;
  if (!ReadMessage(env, fidBytes, &message) || !message.has_cid() || !message.has_cinum() ||
      !message.has_uniq()) {
    VORN_ERROR(JniCommon, failed, "the file id does not parse", static_cast<long long>(EINVAL));
    return 0;
  }
  VorClient* client = KvClient(env, handle);
  if (client == nullptr) return 0;
  VorClntFileAttr attr;
  const Status status = client->Attached<Attributes>().GetAttr(Fid::From(message), &attr);
  if (!status.ok()) {
    VORN_ERROR(JniCommon, failed, status);
    return 0;
  }
  return read(attr);
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jlong JNICALL Java_com_vorn_kvstore_KvStoreClient_OpenClientWithCid(
    JNIEnv* env, jclass, jstring javaCluster, jint rootCid, jbyteArray serverData, jint port,
    jint rpcThreads, jstring coreSiteXml) {
  const std::optional<std::string> cluster = javaCluster != nullptr
                                                 ? ReadString(env, javaCluster).value_or("")
                                                 : std::optional<std::string>();
  const std::optional<std::string> coreSite =
      coreSiteXml != nullptr ? ReadString(env, coreSiteXml) : std::nullopt;
  Result<ClientHandle> client =
      OpenKvClient(env, cluster, rootCid, serverData, port, rpcThreads, coreSite);
  return client.ok() ? HoldForJava(std::move(*client), std::nullopt) : 0;
}

JNIEXPORT void JNICALL Java_com_vorn_kvstore_KvStoreClient_CloseClient(JNIEnv*, jclass,
                                                                       jlong client) {
  if (client != 0) ReleaseForJava(client);
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_setNoDelete(JNIEnv*, jclass,
                                                                       jlong handle, jint cid,
                                                                       jboolean noDelete) {
  if (VorClient* client = JavaClient(handle)) {
    client->cid_cache().containers().SetNoDelete(static_cast<uint32_t>(cid), noDelete != JNI_FALSE);
  }
  return 0;
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_create(JNIEnv* env, jclass, jlong handle,
                                                                  jstring javaPath, jint mode,
                                                                  jint keyType) {
  const std::optional<std::string> path = ReadString(env, javaPath);
  if (!path) {
    VORN_ERROR(JniCommon, "Create failed, could not get path name");
    return EINVAL;
  }
  VorClient* client = KvClient(env, handle);
  if (client == nullptr) return EINVAL;
  return StatusResult(
      KvNamespace(*client, *KvRoot())
          .Create(*path, static_cast<uint32_t>(mode), static_cast<uint32_t>(keyType)));
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_createdirs(JNIEnv* env, jclass,
                                                                      jlong handle,
                                                                      jstring javaPath, jint mode) {
  const std::optional<std::string> path = ReadString(env, javaPath);
  if (!path || path->empty()) {
    VORN_ERROR(JniCommon, "Create failed, could not get path name");
    return EINVAL;
  }
  VorClient* client = KvClient(env, handle);
  if (client == nullptr) return EINVAL;
  return StatusResult(
      KvNamespace(*client, *KvRoot()).CreateDirs(*path, static_cast<uint32_t>(mode)));
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_kvstore_KvStoreClient_lookup(JNIEnv* env, jclass,
                                                                        jlong handle,
                                                                        jstring javaPath) {
  const std::optional<std::string> path = ReadString(env, javaPath);
  if (!path) {
    VORN_ERROR(JniCommon, "Open failed, could not get path name");
    return nullptr;
  }
  VorClient* client = KvClient(env, handle);
  if (client == nullptr) return nullptr;
  const Result<Fid> store = KvNamespace(*client, *KvRoot()).Lookup(*path);
  return store.ok() ? NewMessage(env, store->ToMsg()) : nullptr;
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_gettype(JNIEnv* env, jclass,
                                                                   jlong handle, jbyteArray fid) {
  return FromAttributes(
      env, handle, fid, "Gettype failed, Getattr error %s(%lld)",
      [](const VorClntFileAttr& attr) { return static_cast<jint>(attr.keytype); });
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_getfiletype(JNIEnv* env, jclass,
                                                                       jlong handle,
                                                                       jbyteArray fid) {
  return FromAttributes(env, handle, fid, "Getfiletype failed, Getattr error %s(%lld)",
                        [](const VorClntFileAttr& attr) { return static_cast<jint>(attr.type); });
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_remove(JNIEnv* env, jclass, jlong handle,
                                                                  jstring javaPath) {
  const std::optional<std::string> path = ReadString(env, javaPath);
  if (!path) {
    VORN_ERROR(JniCommon, "remove failed, could not get path name ");
    return -1;
  }
  VorClient* client = KvClient(env, handle);
  const jint status =
      client != nullptr ? StatusResult(KvNamespace(*client, *KvRoot()).Remove(*path)) : EINVAL;
  VORN_DEBUG(JniCommon, " -- Exit JNI remove -- %s", path->c_str());
  return status;
}

JNIEXPORT jint JNICALL Java_com_vorn_kvstore_KvStoreClient_rename(JNIEnv* env, jclass, jlong handle,
                                                                  jstring javaSource,
                                                                  jstring javaDestination) {
  const std::optional<std::string> source = ReadString(env, javaSource);
  const std::optional<std::string> destination = ReadString(env, javaDestination);
  if (!source || !destination) {
    VORN_ERROR(JniCommon, "rename failed, could not get name");
    return -1;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI rename -- %s <-> %s", source->c_str(), destination->c_str());
  if (source->empty()) {
    VORN_ERROR(JniCommon, "rename failed, invalid source, NULL source path name");
    return EINVAL;
  }
  if (destination->empty()) {
    VORN_ERROR(JniCommon, "rename failed, invalid destination, NULL destination path name");
    return EINVAL;
  }
  VorClient* client = KvClient(env, handle);
  const jint status =
      client != nullptr
          ? StatusResult(KvNamespace(*client, *KvRoot()).Rename(*source, *destination))
          : EINVAL;
  VORN_DEBUG(JniCommon, " -- Exit JNI rename -- ");
  return status;
}

JNIEXPORT void JNICALL Java_com_vorn_kvstore_KvStoreClient_setLogLevel(JNIEnv* env, jclass,
                                                                       jstring level) {
  if (level == nullptr) return;
  if (const std::optional<std::string> name = ReadString(env, level)) SetTracing(*name);
}
