// JNISecurity: the per-cluster options of the clusters file.

#include "api/jni/security/error_holder.h"
#include "api/jni/support/java_values.h"
#include "base/format.h"
#include "java/com_vorn_security_JNISecurity.h"
#include "security/security.h"

using namespace vorn::fs;
using namespace vorn::fs::jni;

namespace {

// One set of options serves the whole process, so a change made through one native shows in all
// the others.
VornClusterOptions& Options() { return Security::GetSecurityInstance().cluster_options(); }

void ThrowNullCluster(JNIEnv* env, const char* native) {
  ThrowIllegalArgument(env, StrFormat("JNISecurity_%s: NULL cluster name argument", native));
}

// The name of the cluster that `native` is asked about, or nothing and an exception.
std::optional<std::string> ClusterToAsk(JNIEnv* env, const char* native, jstring cluster) {
  // The order of the tests decides which exception a caller sees: a null name is reported even
  // when parsing is not done either.
  if (cluster == nullptr) {
    ThrowNullCluster(env, native);
    return std::nullopt;
  }
  // Until SetParsingDone has been called, a query raises an exception instead of answering from
  // options that may be incomplete.
  if (!Options().IsParsingDone()) {
    ThrowIllegalArgument(env, StrFormat("JNISecurity_%s: called before Parsing Done", native));
    return std::nullopt;
  }
  return ReadString(env, cluster);
}

jstring StringOrNull(JNIEnv* env, const Result<std::string>& value) {
  // A failed look-up gives null with no exception and no code, so Java cannot tell why there is no
  // value.
  return value.ok() ? NewString(env, *value) : nullptr;
}

}  // namespace

extern "C" {

jboolean Java_com_vorn_security_JNISecurity_IsSecurityEnabled(JNIEnv* env, jclass, jstring name) {
  const auto cluster = ClusterToAsk(env, "IsSecurityEnabled", name);
  // Without a name the exception is already pending, and the short circuit keeps the options from
  // being asked. The false is then never seen by Java.
  return cluster && Options().IsSecurityEnabled(*cluster);
}

jboolean Java_com_vorn_security_JNISecurity_IsKerberosEnabled(JNIEnv* env, jclass, jstring name) {
  const auto cluster = ClusterToAsk(env, "IsKerberosEnabled", name);
  return cluster && Options().IsUseKerberoseEnabled(*cluster);
}

jboolean Java_com_vorn_security_JNISecurity_IsReplayDetectionDisabled(JNIEnv* env, jclass,
                                                                      jstring name) {
  const auto cluster = ClusterToAsk(env, "IsReplayDetectionDisabled", name);
  return cluster && Options().IsReplayDetectionDisabled(*cluster);
}

jint Java_com_vorn_security_JNISecurity_GetCldbHttpsPort(JNIEnv* env, jclass, jstring name) {
  const auto cluster = ClusterToAsk(env, "GetCldbHttpsPort", name);
  // This -1 comes only with a pending exception; for a named cluster the options decide the
  // number.
  return cluster ? Options().GetCldbHttpsPort(*cluster) : -1;
}

jstring Java_com_vorn_security_JNISecurity_GetCldbPrincipal(JNIEnv* env, jclass, jstring name) {
  const auto cluster = ClusterToAsk(env, "GetCldbPrincipal", name);
  return cluster ? StringOrNull(env, Options().GetCldbPrincipal(*cluster)) : nullptr;
}

jstring Java_com_vorn_security_JNISecurity_GetClusterOption(JNIEnv* env, jclass, jstring name,
                                                            jstring key) {
  // A null key is passed on as a null name, so one test covers both arguments and the same
  // exception is raised for either.
  const auto cluster = ClusterToAsk(env, "GetClusterOption", key != nullptr ? name : nullptr);
  if (!cluster) return nullptr;
  return StringOrNull(env, Options().GetClusterOption(*cluster, *ReadString(env, key)));
}

jint Java_com_vorn_security_JNISecurity_SetClusterOption(JNIEnv* env, jclass, jstring cluster,
                                                         jstring key, jstring value) {
  // Any of the three being null raises the one exception, and nothing is set.
  if (cluster == nullptr || key == nullptr || value == nullptr) {
    ThrowNullCluster(env, "SetClusterOption");
    return -1;
  }
  // Unlike the queries, this does not ask whether parsing is done, so options can be filled in
  // beforehand. The usual order is to set the options, call SetParsingDone, and then query.
  return Options()
      .SetClusterOption(*ReadString(env, cluster), *ReadString(env, key), *ReadString(env, value))
      .code();
}

jboolean Java_com_vorn_security_JNISecurity_IsParsingDone(JNIEnv*, jclass) {
  return Options().IsParsingDone();
}

void Java_com_vorn_security_JNISecurity_SetParsingDone(JNIEnv*, jclass) {
  // Opens the natives that go through ClusterToAsk, which refuse to answer before this.
  Options().SetClusterConfParsingDone();
}

}  // extern "C"
