#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "standin/fileserver/state.h"
#include "standin/net/service.h"

namespace vorn::fs {
class SnapMapEntry;
}

namespace vorn::standin::fileserver {

// What a procedure does, which decides who may serve it and what is locked meanwhile.
enum class Kind {
  kQuery,       // Any copy of the container answers.
  kLookup,      // Likewise, while no name changes.
  kAtMaster,    // Only the master answers.
  kUpdate,      // Likewise, and a snapshot or a mirror refuses.
  kTreeUpdate,  // Likewise, while nobody else looks at a name.
};

// One request as its procedure sees it. Holds the tree's lock as the procedure's kind asks.
class Context {
 public:
  Context(State& state, Call& request_call, Kind kind);

  // ENODEV if this server has no copy of the container, ESRCH if it should be its master and is
  // not.
  Status CheckServes(uint32_t cid) const;

  // What the file id that a request is addressed by names, after CheckServes. ESTALE if nothing,
  // and EROFS if it should be writable and is not.
  Result<Part> FindPart(const fs::FidMsg& fid) const;

  // As FindPart, but EINVAL for a chunk.
  Result<FilePtr> Find(const fs::FidMsg& fid) const;

  // For a request with two files, which may be addressed by either. EXDEV unless they lie in the
  // same volume.
  Result<std::pair<FilePtr, FilePtr>> FindPair(const fs::FidMsg& first,
                                               const fs::FidMsg& second) const;

  bool IsReadOnly(const Fid& fid) const;

  // Tells a client where the servers of a snapshot's container are found. Nothing for any other.
  std::optional<fs::SnapMapEntry> SnapMapEntryOf(uint32_t cid) const;

  // The bytes of a region that the client shares. EINVAL unless they all lie within it.
  Result<std::span<char>> SharedBytes(int32_t region_id, uint64_t offset, size_t length) const;

  Call& call;
  const Credentials& who;  // A request without credentials acts for a user who owns nothing.
  Catalog& catalog;
  Store& store;
  Tree& tree;
  FileSettings& settings;
  Grants& grants;

 private:
  Result<FilePtr> FindAnywhere(const Fid& fid) const;
  Status CheckMayChange(const Fid& fid) const;

  const Table<SharedRegion>& regions_;
  const Kind kind_;
  std::shared_lock<std::shared_mutex> looking_;
  std::unique_lock<std::shared_mutex> changing_;
};

}  // namespace vorn::standin::fileserver
