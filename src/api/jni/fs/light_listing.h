#pragma once

#include <cstdint>

#include "file/names/directory_reader.h"

namespace vorn::fs::jni {

// Every light listing from Java asks the server for the same flags; only these vary.
inline ReaddirLiteOptions JavaLightListing(bool with_attributes, uint32_t max_entries = 0,
                                           uint64_t cookie = 0) {
  return {.with_attributes = with_attributes,
          .max_entries = max_entries,
          .cookie = cookie,
          .flag3 = false,
          .flag10 = true,
          .flag11 = false};
}

}  // namespace vorn::fs::jni
