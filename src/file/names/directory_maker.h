#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

struct MkdirOptions {
  uint32_t mode = 0;

  // The mask's bits for compression and chunk size say which of the two are sent.
  uint32_t mask = 0;
  bool compress = false;
  uint64_t chunk_size = 0;

  bool bucket_dir = false;  // The directory of an object-store bucket.

  // Asks the server for its page count, and gets it in bytes if the reply has one.
  uint64_t* size = nullptr;
};

struct [[nodiscard]] MkdirResult {
  Status status = {};

  // The new directory. Where the name was taken: the directory, or what the link leads to.
  std::optional<Fid> fid = {};

  VorClntFileAttr attr = {};    // Of the entry itself, if the server sent them.
  std::string trail_path = {};  // With kErrCrossCluster.
};

struct ChainOptions {
  MkdirOptions directory = {};  // Those above the child also get mode 0300, and are no buckets.
  bool create_parents = false;
  std::optional<Fid> start = {};  // Instead of the cluster's root.

  // Is set with kErrCrossCluster: to the parent's path on the other cluster, or to the child's if
  // the child is the link.
  std::string* trail_path = nullptr;
};

// Makes directories, owned by the current identity. Thread-safe; waits.
class DirectoryMaker : public ClientAttachment {
 public:
  explicit DirectoryMaker(VorClient& client) : client_(client) {}

  // EEXIST if the name is taken, except by a volume link or a symbolic link that resolves.
  MkdirResult Mkdir(const Fid& parent, std::string_view name, const MkdirOptions& options);

  // Finds or makes the parent, and in it the child if one is named, and returns the last of them.
  // What exists counts as made; EEXIST means that something else than a directory has a name.
  // EINVAL if the whole path has 1024 bytes or more.
  Result<Fid> TraverseAndCreateDirs(std::string_view parent_path,
                                    std::optional<std::string_view> child,
                                    const ChainOptions& options);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
