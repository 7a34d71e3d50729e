#pragma once

#include <cstdint>
#include <optional>

namespace vorn::fs {

// How a directory is listed with its attributes.
struct ReaddirOptions {
  struct Page {
    uint64_t cookie = 0;  // 0, or that of the last entry received.
    uint32_t count = 0;   // Bounds the size of the reply.
  };

  bool mark_vol_links = false;  // A volume link keeps its own type, and gets `volAttr`.
  bool no_fid_cache = false;    // The entries stay out of the client's file-id cache.

  // Reads this one page, "." and ".." included, instead of the whole directory without them.
  std::optional<Page> page = {};

  uint32_t max_page_entries = 0;  // 0 for 16,384.

  // A request field that is the server's to interpret; sent only when true.
  bool flag8 = false;
};

}  // namespace vorn::fs
