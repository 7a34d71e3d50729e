#pragma once

#include <jni.h>

#include <vector>

#include "base/status.h"
#include "cldb/container_cache.h"

namespace vorn::fs::jni {

// The servers that Java names: one raw IPv4 or IPv6 address per element, and a port for each.
// Nothing for null lists; EINVAL for lists that do not fit together.
Result<std::vector<ServerAddress>> ReadServers(JNIEnv* env, jobjectArray addresses,
                                               jintArray ports);

}  // namespace vorn::fs::jni
