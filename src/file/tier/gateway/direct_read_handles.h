#pragma once

#include <cstdint>
#include <memory>

#include "base/status.h"
#include "file/tier/gateway/vcd_map_reader.h"

namespace vorn::fs {

struct CloudSdk;

// What the direct reads of one volume work with. Destroying it may wait.
struct DirectReadHandles {
  // For a volume with an erasure-coded tier. Null unless this is the object-store gateway, it may
  // and can read directly, and the volume is no mirror. Waits.
  static Result<std::shared_ptr<const DirectReadHandles>> OpenIfEligible(VorClient& client,
                                                                         uint64_t volume_id);

  DirectReadHandles(const CloudSdk& library, void* client) : sdk(library), ecClient(client) {}
  DirectReadHandles(const DirectReadHandles&) = delete;
  DirectReadHandles& operator=(const DirectReadHandles&) = delete;
  ~DirectReadHandles();

  const CloudSdk& sdk;
  void* const ecClient;
  std::unique_ptr<VcdMapReader> vcdMap;
};

}  // namespace vorn::fs
