#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"
#include "file/inode/inode_ref.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class KvStoreMultiopRequest;
class KvStoreMultiopResponse;

struct CreateOptions {
  // The new entry's whole path from the root, for the file-id cache.
  std::optional<std::string_view> path = {};

  // Asks the server for its page count, and gets it in bytes if the reply has one.
  uint64_t* size = nullptr;
};

struct [[nodiscard]] CreateResult {
  Status status = {};

  // With success the new file. With EEXIST whatever has the name, and that is open too.
  InodeRef inode = {};
  VorClntFileAttr attr = {};
};

// Makes files, devices and key-value stores, owned by the current identity. Thread-safe; waits.
//
// A file or device is stamped with the time of the call. So when a reply is lost and the repeat
// finds an empty entry with just that stamp, it is known to be this call's own, and is success.
class FileCreator : public ClientAttachment {
 public:
  explicit FileCreator(VorClient& client) : client_(client) {}

  // Takes the mode of `attrs`, and the chunk size if the mask names it. EISDIR over a directory;
  // EINVAL for attributes with a key type.
  CreateResult Create(const Fid& parent, std::string_view name, const VorClntFileAttr& attrs,
                      const CreateOptions& options = {});

  // Takes the mode, the subtype and the device numbers of `attrs`.
  Result<VorClntFileAttr> CreateDevice(const Fid& parent, std::string_view name,
                                       const VorClntFileAttr& attrs,
                                       std::optional<std::string_view> path = {});

  // Takes the mode and the key type of `attrs`. `fid` is set whenever the server names the entry,
  // also with a failure.
  Status CreateKvStore(const Fid& parent, std::string_view name, const VorClntFileAttr& attrs,
                       Fid* fid);

  // Sends the batch as it is, without adding credentials.
  Status SendKVStoreMultiOpRequest(const Fid& store, KvStoreMultiopRequest& request,
                                   KvStoreMultiopResponse* reply);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
