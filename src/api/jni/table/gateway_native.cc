// The gateways that serve a cluster, as the server of a file's container names them.

#include <cerrno>
#include <optional>
#include <string>

#include "api/jni/fs/error_value.h"
#include "api/jni/fs/java_user.h"
#include "api/jni/support/field.h"
#include "api/jni/support/held_class.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "java/com_vorn_fs_jni_VornClient.h"
#include "table/core/bulk_requests.h"
#include "table/core/table_client.h"

namespace vorn::fs::jni {
namespace {

HeldClass& IpPortClass() {
  static HeldClass held("com/vorn/fs/jni/IPPort", "()V",
                        "getGatewayIps failed, could not find class IPPort",
                        "getGatewayIps failed, could not find the constructor of IPPort",
                        {{"ips", "[[B", "getGatewayIps failed, IPPort has no ips"},
                         {"port", "I", "getGatewayIps failed, IPPort has no port"}});
  return held;
}

constinit Field kIps("ips", "[[B");
constinit Field kPort("port", "I");
constinit Field kSource("source", "I");

// The IPPort of gateway `index`, whose addresses start at `first`; null after the line.
jobject NewGateway(JNIEnv* env, const HeldClass::Found& type, const GatewayAddresses& found,
                   size_t index, size_t first) {
  const LocalRef gateway(env, env->NewObject(type.global, type.ctor));
  if (!gateway) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "getGatewayIps failed, could not create IPPort java object");
    return nullptr;
  }
  const LocalRef byteArray(env, env->FindClass("[B"));
  const uint32_t count = found.counts[index];
  const LocalRef ips(env, env->NewObjectArray(static_cast<jsize>(count), byteArray.get(), nullptr));
  if (!ips) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "getGatewayIps failed, could not create Object array");
    return nullptr;
  }
  for (uint32_t a = 0; a < count && first + a < found.addresses.size(); ++a) {
    const LocalRef address(env, NewAddress(env, found.addresses[first + a]));
    if (!address) env->ExceptionClear();
    env->SetObjectArrayElement(ips.get(), static_cast<jsize>(a), address.get());
  }
  kIps.Set(env, gateway.get(), static_cast<jobject>(ips.get()));
  if (first < found.ports.size())
    kPort.Set(env, gateway.get(), static_cast<jint>(found.ports[first]));
  return env->NewLocalRef(gateway.get());
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_vorn_fs_jni_VornClient_getGatewayIps(
    JNIEnv* env, jclass, jlong client, jstring path, jstring cluster, jboolean flag,
    jobject sourceObject, jobject errorValue, jobject user) {
  const std::optional<std::string> file = ReadString(env, path);
  if (!file) {
    env->ExceptionClear();
    VORN_ERROR(JniCommon, "getGatewayIps failed, could not get file path");
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  const std::optional<std::string> clusterName =
      cluster != nullptr ? ReadString(env, cluster) : std::nullopt;
  VORN_DEBUG(JniCommon, " -- Enter JNI getGatewayIps -- %s", *file);
  int code = 0;
  jobjectArray result = nullptr;
  const HeldClass::Found* type = IpPortClass().Get(env);
  const Result<VorClient*> found = ClientAsUser(env, client, user);
  if (type == nullptr) {
    code = EINVAL;
  } else if (!found.ok()) {
    code = found.code();
  } else {
    GatewayAddresses gateways;
    code = (*found)
               ->Attached<TableClient>()
               .bulk()
               .GetGatewayIps(clusterName, *file, flag != JNI_FALSE, &gateways)
               .code();
    if (sourceObject != nullptr) {
      kSource.Set(env, sourceObject, static_cast<jint>(gateways.source.value_or(0)));
    }
    if (code == 0 && gateways.counts.empty()) {
      VORN_INFO(JniCommon, "getGatewayIps: Did not get any gateway IP addresses from server");
      code = ENOENT;
    }
    if (code == 0) {
      result =
          env->NewObjectArray(static_cast<jsize>(gateways.counts.size()), type->global, nullptr);
      if (result == nullptr) {
        env->ExceptionClear();
        VORN_ERROR(JniCommon, "getGatewayIps failed, could not create IPPort array");
        code = EINVAL;
      }
    }
    size_t first = 0;
    for (size_t i = 0; result != nullptr && code == 0 && i < gateways.counts.size(); ++i) {
      const LocalRef gateway(env, NewGateway(env, *type, gateways, i, first));
      if (!gateway) {
        code = EINVAL;
        break;
      }
      env->SetObjectArrayElement(result, static_cast<jsize>(i), gateway.get());
      first += gateways.counts[i];
    }
  }
  if (code != 0) FillErrorAndTrailPath(env, errorValue, {.code = std::abs(code)});
  VORN_DEBUG(JniCommon, "-- Exit JNI getGatewayIps -- %s, err %d", *file, std::abs(code));
  return result;
}

}  // extern "C"
