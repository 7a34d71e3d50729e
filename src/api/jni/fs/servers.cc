#include "api/jni/fs/servers.h"

#include "api/jni/support/java_values.h"

namespace vorn::fs::jni {

Result<std::vector<ServerAddress>> ReadServers(JNIEnv* env, jobjectArray addresses,
                                               jintArray ports) {
  std::vector<ServerAddress> servers;
  if (addresses == nullptr || ports == nullptr) return servers;
  const std::optional<std::vector<IpAddr>> ips = ReadAddresses(env, addresses);
  const std::vector<uint32_t> portList = ReadInts(env, ports);
  if (!ips || ips->size() > portList.size()) return Status(EINVAL);
  for (size_t i = 0; i < ips->size(); ++i) {
    servers.push_back({(*ips)[i], static_cast<uint16_t>(portList[i])});
  }
  return servers;
}

}  // namespace vorn::fs::jni
