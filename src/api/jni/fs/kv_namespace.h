#pragma once

// The namespace of key-value stores that a key-value client serves. Its paths resolve from the root
// directory of the container that the process's first key-value open names, not from the cluster's
// root. All of this waits and acts as the current identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "vorn/file_attr.h"

namespace vorn::fs {
class VorClient;
struct ParentAndName;
}  // namespace vorn::fs

namespace vorn::fs::jni {

// Nothing until the first open has set it; then the same for the life of the process.
std::optional<Fid> KvRoot();

// The root of this container, unless another one's is set already. False if another open has set
// another container's root since `KvRoot` said that there was none.
bool SetKvRootOnce(uint32_t cid, bool root_was_unset);

class KvNamespace {
 public:
  KvNamespace(VorClient& client, const Fid& root) : client_(client), root_(root) {}

  // Makes the directories above the store as they are missing, with the mode.
  Status Create(std::string_view path, uint32_t mode, uint32_t key_type);
  Status CreateDirs(std::string_view path, uint32_t mode);

  // The store that the path names, opened and closed again.
  Result<Fid> Lookup(std::string_view path);

  // Of key-value stores only: another name is left as it is, with EINVAL.
  Status Remove(std::string_view path);

  // Into a directory that the destination names, the store keeps its name. A rename whose reply was
  // lost counts as done.
  Status Rename(std::string_view source, std::string_view destination);

 private:
  struct Target {
    Fid parent;
    std::string_view name;
    bool into_directory;  // The destination is a directory, which gets the source's name.
  };

  // What the passes of one rename have learnt. The source's id stays from the pass that found
  // it: once a rename has moved the source, its name no longer resolves.
  struct RenameTrail {
    std::string new_path;  // Where the source goes, once the destination is known.
    Fid source;
    Status remembered;  // The failure of a rename that was tried again.
    bool sent = false;  // Whether the latest pass sent its rename.
  };

  Status RenameOnce(std::string_view source, std::string_view destination,
                    const ParentAndName& from, RenameTrail* trail);

  // Whether a rename whose reply was lost has moved the source after all.
  bool Landed(std::string_view source, const RenameTrail& trail);

  Result<Fid> LookupFid(std::string_view path, bool want_attr = false,
                        VorClntFileAttr* attr = nullptr);
  Result<Target> DestinationOf(std::string_view destination, std::string_view source_name);
  void Forget(std::string_view path);

  VorClient& client_;
  const Fid root_;
};

}  // namespace vorn::fs::jni
