#pragma once

// Opening and creating files by their absolute paths, as the current identity. A path that leaves
// the cluster is followed there. The file has no page cache yet; see InodePlus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/status.h"
#include "file/open/inode_plus.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

Result<std::unique_ptr<InodePlus>> open(VorClient& client, hdfsStreamType type,
                                        std::string_view path);

struct NewFile {
  hdfsStreamType type = OUTPUT_STREAM;
  uint32_t mode = 0;
  bool overwrite = false;  // A regular file that exists is truncated and opened.
  int16_t replication = 0;
  uint64_t chunkSize = 0;
  uint32_t attrMask = 0;           // kSetChunkSize if `chunkSize` is meant.
  uint64_t* createInfo = nullptr;  // Gets what the server says about the new file, if anything.
  std::optional<VorClntFileAttr> deviceAttr = {};  // Makes a device or special file instead.
};

// Makes missing parent directories too. EEXIST if the path exists and is not overwritten. A device
// is not opened, so that success gives null.
Result<std::unique_ptr<InodePlus>> create(VorClient& client, std::string_view path,
                                          const NewFile& file);

}  // namespace vorn::fs
