#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vorn/export.h"

// What all location caches of a process share. Start-up writes these; any thread reads them.

namespace vorn::fs {

// Requests give up instead of retrying without end. A host may set it before it connects.
VORN_EXPORT extern std::atomic<bool> disableHardMount;

// The lifetime of container entries, volume roots and the client's topology; 0 is for ever.
inline std::atomic<uint32_t> expireCidCacheInSecs = 43200;

// How one of a server's ports is chosen; see ServerTable::PickBinding.
inline std::atomic<int> g_rpcServerSelectFuncType = 0;

// Clients spread over the CLDBs instead of all starting with the first.
inline std::atomic<bool> shuffleCldbBindings = false;

// The share of physical memory at which a POSIX client stops itself; 0 is never.
inline std::atomic<uint64_t> g_highMemoryThresholdPercentageToDie = 0;

// How often the clusters file is looked at for new CLDBs.
inline constexpr int64_t cldbRereadPeriodInSec = 600;

// How long a container's reads stay on its new master.
inline constexpr int64_t onMasterFailoverTimeout = 1800;

inline constexpr char kTempPath[] = "/tmp";

inline void DisableHardMount(bool disable) { disableHardMount = disable; }
inline void SetExpireCidCacheInSecs(uint32_t seconds) { expireCidCacheInSecs = seconds; }
inline int GetRpcServerFuncType() { return g_rpcServerSelectFuncType; }

// Whether something stored at one wall-clock second has outlived `expireCidCacheInSecs`.
bool HasExpired(int64_t stored_at_seconds);

// Writes kTempPath and returns its length; 0, and nothing, for a buffer of less than 256 bytes.
int GetTempPath(char* buffer, size_t size);

}  // namespace vorn::fs
