// Opening and closing a cluster's client, and the process-wide options of the Java door.

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "api/jni/fs/class_set.h"
#include "api/jni/fs/error_value.h"
#include "api/jni/fs/init_params.h"
#include "api/jni/fs/java_clients.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "base/build_version.h"
#include "base/shmem.h"
#include "base/trace.h"
#include "base/trace/gtrace.h"
#include "cldb/cldb_addresses.h"
#include "client/client_registry.h"
#include "client/connect.h"
#include "client/startup.h"
#include "client/user_info.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_VornClient.h"

namespace vorn::fs::jni {
namespace {

constexpr size_t kMaxCldbAddresses = 100;
constexpr size_t kMaxCldbs = 50;

// The CLDBs that Java names: one address per element, a port per address, and the number of
// addresses of each CLDB in turn, of which the first one's port counts. EINVAL for lists that do
// not fit together, or too long.
Result<CldbIpPortInfo> ReadCldbs(JNIEnv* env, jobjectArray addresses, jintArray ports,
                                 jlongArray addressesPerCldb) {
  const jsize addressCount = addresses != nullptr ? env->GetArrayLength(addresses) : 0;
  const std::vector<uint32_t> portList = ReadInts(env, ports);
  const std::vector<uint64_t> perCldb = ReadLongs(env, addressesPerCldb);
  if (static_cast<size_t>(addressCount) > kMaxCldbAddresses || perCldb.size() > kMaxCldbs ||
      portList.size() < static_cast<size_t>(addressCount)) {
    VORN_ERROR(JniCommon, "Ipport info: %d addresses, %zu ports and %zu cldbs do not fit",
               addressCount, portList.size(), perCldb.size());
    return Status(EINVAL);
  }

  std::vector<IpAddr> all;
  for (jsize i = 0; i < addressCount; ++i) {
    const LocalRef bytes(env, static_cast<jbyteArray>(env->GetObjectArrayElement(addresses, i)));
    const std::optional<IpAddr> address = ReadAddress(env, bytes.get());
    if (!address) {
      VORN_ERROR(JniCommon, "Ipport info: Invalid cldb index=[%d]", i);
      return Status(EINVAL);
    }
    all.push_back(*address);
  }
  VORN_DEBUG(JniCommon, "Num cldbs: %zu, numIps: %d ", perCldb.size(), addressCount);

  CldbIpPortInfo info;
  size_t first = 0;
  for (size_t j = 0; j < perCldb.size(); ++j) {
    const uint64_t count = perCldb[j];
    if (count == 0 || count > all.size() - first) {
      VORN_ERROR(JniCommon, "Ipport info: cldb %zu has %llu of the %zu addresses left", j,
                 static_cast<unsigned long long>(count), all.size() - first);
      return Status(EINVAL);
    }
    CldbIpPortInfo::Host& host = info.hosts.emplace_back();
    host.port = static_cast<uint16_t>(portList[first]);
    for (uint64_t k = 0; k < count; ++k) {
      host.addrs.push_back(all[first + k]);
      VORN_DEBUG(JniCommon, "Ipport info: cldb: [%s]:%u index=[%zu] iport index=[%llu]",
                 all[first + k].ToString().c_str(), host.port, j,
                 static_cast<unsigned long long>(k));
    }
    first += count;
  }
  return info;
}

// Numbers above 0 size the RPC threads.
int RpcThreadsFromEnvironment() {
  const char* text = std::getenv("VORN_CLIENT_NUM_RPC_THREADS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 0;
}

struct OpenArguments {
  jstring cluster;
  jobjectArray addresses;
  jintArray ports;
  jlongArray addressesPerCldb;
  jstring kept;
  jobject params;
};

Result<ClientHandle> Open(JNIEnv* env, const OpenArguments& args,
                          std::optional<std::string>* kept) {
  const VorClientInitParams params = ReadInitParams(env, args.params);
  if (!CacheAndRefClass(env).ok()) {
    VORN_ERROR(JniCommon, "CacheAndRef failed during configuration init");
    UnRefClass(env);
    return Status(1);
  }

  VORN_DEBUG(JniCommon, " -- Enter JNI OpenClientInternal -- ");
  const std::string cluster = ReadString(env, args.cluster).value_or("");
  if (args.kept != nullptr) *kept = ReadString(env, args.kept);
  VORN_ASSIGN(CldbIpPortInfo cldbs,
              ReadCldbs(env, args.addresses, args.ports, args.addressesPerCldb));

  const int rpcThreads = RpcThreadsFromEnvironment();
  if (const Status started = JavaInit(&params, rpcThreads > 0 ? rpcThreads : 1); !started.ok()) {
    VORN_ERROR(JniCommon, "OpenClientInternal: JavaInit failed with err %d", started.code());
    UnRefClass(env);
    return started;
  }
  KeepClasses();
  InitGlobalJVM(env);

  const ClusterConfEntry* entry =
      cluster.empty() ? nullptr : FindCluster(cluster, /*port=*/0, /*ask_global_namespace=*/true);
  if (entry == nullptr) {
    VORN_DEBUG(JniCommon, "OpenClientInternal: LookupCluster failed to find cluster entry %s",
               cluster.c_str());
  }

  Result<ClientHandle> client =
      ClientRegistry::Instance().GetClient({.cluster = entry}, [&]() -> Result<ClientOptions> {
        ClientOptions options = ClientOptionsFrom(params);
        options.cluster_name = cluster;
        options.cldbs = cldbs.hosts.empty() ? GetClusterHostPorts(entry) : std::move(cldbs);
        return options;
      });
  if (!client.ok()) {
    VORN_ERROR(JniCommon, "GetClient: Failed, numRpcThreads: %d", rpcThreads);
    return client;
  }
  (*client)->credentials().set_separate_audit_path(params.setSeperateAuditPath);
  (*client)->async_subscription_callback_enabled() = params.asyncSubscriptionCallbackEnabled;
  return client;
}

// A mismatch is logged in any case.
bool VersionsDiffer(JNIEnv* env, jstring javaBuild, jstring javaPatch) {
  const std::optional<std::string> build = ReadString(env, javaBuild);
  const std::optional<std::string> patch = ReadString(env, javaPatch);
  if (javaBuild == nullptr || javaPatch == nullptr || !build || !patch) {
    VORN_ERROR(JniCommon,
               "Probable mismatch of java and native libraries as java build and patch version "
               "are unknown");
    return true;
  }
  if (*build == getVornBuildVersion() && *patch == getVornBuildVersionId()) return false;
  VORN_ERROR(JniCommon,
             "Mismatch found for java and native libraries java build version %s, native build "
             "version %s java patch version %s, native patch version %s",
             build->c_str(), getVornBuildVersion(), patch->c_str(), getVornBuildVersionId());
  return true;
}

bool MismatchCheckDisabled() {
  const char* value = std::getenv("DISABLE_LIB_MISMATCH");
  return value != nullptr && std::strcmp(value, "true") == 0;
}

std::mutex g_spoofedUserMutex;
bool g_clientInitSpoofedUser = false;  // Guarded by g_spoofedUserMutex.

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornClient_OpenClient2(
    JNIEnv* env, jclass, jstring cluster, jobjectArray addresses, jintArray ports,
    jlongArray addressesPerCldb, jstring kept, jboolean, jobject params, jstring javaBuild,
    jstring javaPatch, jboolean refuseOnMismatch, jobject errorValue) {
  InitGT().IgnoreError();
  const bool differ = VersionsDiffer(env, javaBuild, javaPatch);
  if (MismatchCheckDisabled()) {
    VORN_INFO(JniCommon,
              "Skipping the library mismatch check as environment variable DISABLE_LIB_MISMATCH "
              "is true");
  } else if (differ && refuseOnMismatch) {
    VORN_ERROR(JniCommon, "Client initialization failed.");
    return 0;
  }

  std::optional<std::string> keptString;
  Result<ClientHandle> client =
      Open(env, {cluster, addresses, ports, addressesPerCldb, kept, params}, &keptString);
  VORN_DEBUG(JniCommon, " -- Exit JNI OpenClientInternal -- ");
  SetError(env, errorValue, client.ok() ? 0 : client.code());
  return client.ok() ? HoldForJava(std::move(*client), std::move(keptString)) : 0;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_CloseClient(JNIEnv*, jclass, jlong client) {
  if (client == 0) return;
  VORN_DEBUG(JniCommon, " -- Enter JNI CloseClient -- ");
  ReleaseForJava(client);
  VORN_DEBUG(JniCommon, " -- Exit JNI CloseClient -- ");
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_forceLocalResolution(JNIEnv*, jclass,
                                                                            jlong handle) {
  VorClient* client = JavaClient(handle);
  if (client == nullptr) return;
  VORN_DEBUG(JniCommon, " -- Enter JNI ForceLocalResolution -- ");
  client->credentials().ForceLocalResolution();
  VORN_DEBUG(JniCommon, " -- Exit JNI ForceLocalResolution -- ");
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_initSpoofedUser(JNIEnv* env, jclass,
                                                                       jstring user, jint uid,
                                                                       jstring group, jint gid) {
  const std::lock_guard lock(g_spoofedUserMutex);
  if (g_clientInitSpoofedUser) return 0;
  const Status status = apiCommonInitSpoofedUser(ReadString(env, user).value_or(""), uid,
                                                 ReadString(env, group).value_or(""), gid);
  if (!status.ok()) return status.code();
  g_clientInitSpoofedUser = true;
  return 0;
}

JNIEXPORT void JNICALL Java_com_vorn_fs_jni_VornClient_cleanup(JNIEnv*, jclass) {
  apiCommonCleanupSpoofedUser();
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_getNumRAPages(JNIEnv*, jclass) {
  return shmem.region().readAheadPages;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornClient_getNumAvailRAPages(JNIEnv*, jclass) {
  return shmem.freeReadAheadPages();
}
