/*
 * Bundles the name caches into one attachment, so they live and die together.
 */
#pragma once

#include "client/attachments.h"
#include "file/inode/fid_cache.h"
#include "file/inode/lookup_cache.h"
#include "file/inode/path_cache.h"
#include "file/inode/volume_cache.h"

namespace vorn::fs {

// What one client remembers about names.
struct NameCaches : ClientAttachment {
  explicit NameCaches(VorClient& client);

  // The pass frees expired entries in `dirents` and leaves the other caches alone.
  void MonitorPass() override { dirents.ScanStaleEntries(); }

  FidCache fids;
  LookupCache dirents;
  PathCache paths;
  VolumeCache volumes;
};

}  // namespace vorn::fs
