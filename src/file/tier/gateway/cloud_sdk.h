#pragma once

// The platform's cloud library, which knows how objects are laid out in an erasure-coded tier.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorn::fs {

class VorClient;

// Where a range of an object lies. The library fills it in, so its layout is fixed.
struct VcdLoc {
  static constexpr size_t kMaxFrags = 2;

  struct Frag {
    uint32_t cid;
    uint32_t cinum;
    uint32_t uniq;
    uint64_t offset;
    uint32_t length;
    char unused[12];
  };

  Frag frags[kMaxFrags];
  uint8_t numFrags;
  uint8_t isCorrupted;
};

static_assert(sizeof(VcdLoc::Frag) == 40 && offsetof(VcdLoc::Frag, offset) == 16);
static_assert(offsetof(VcdLoc, numFrags) == 80 && offsetof(VcdLoc, isCorrupted) == 81);

// These may block in the system.
struct CloudSdk {
  void* (*createECClient)(uint64_t volume_id, bool wire_security, uint8_t data_columns,
                          uint8_t parity_columns, uint8_t local_parity_columns,
                          uint32_t stripe_depth, int, int, VorClient* client) = nullptr;
  void (*deleteECClient)(void* ec_client) = nullptr;
  int (*getECObjectLocationInfo)(void* ec_client, const char* object_key, uint32_t offset,
                                 uint32_t length, VcdLoc* location) = nullptr;
};

// Loads the library from the install directory, once. For the object-store gateway's set-up.
void InitForVcdReads();

// Null until that has succeeded.
const CloudSdk* LoadedCloudSdk();

// True until that has failed.
extern std::atomic<bool> g_isCloudSdkLoaded;

}  // namespace vorn::fs
