#pragma once

#include <cstdint>

namespace vorn::fs {

class ContainerCache;

// Logs what is cached of a container, at ERROR so that it shows at the default level.
void DumpCidInfo(ContainerCache& cache, uint32_t cid);

}  // namespace vorn::fs
