#pragma once

#include <cstdint>
#include <optional>

#include "base/fid.h"
#include "base/status.h"
#include "file/paths/door_path.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

// The attributes and the id of what the path names; a final symbolic link is not followed. The size
// includes what this client has written and not yet sent.
Result<VorClntFileAttr> lookupattr(DoorPath& at);

struct SetattrOptions {
  bool follow_last_link = false;
  std::optional<Fid> fid = {};  // The file to change; the path is then only logged.
};

// Changes what `change.mask` names.
Status setattr(DoorPath& at, const VorClntFileAttr& change, const SetattrOptions& options);

// Shortens a regular file. EPERM for a greater size, EBUSY while this client has the file open,
// EISDIR for a directory and ENXIO for any other type. `fid` learns the file's id, if it is found.
Status truncate(DoorPath& at, uint64_t size, Fid* fid = nullptr);

// The bytes in the container that holds the file.
Result<uint64_t> getNameContainerSize(DoorPath& at);

// `mode` without the bits of the configured umask.
uint32_t getModeBits(uint32_t mode);

}  // namespace vorn::fs
