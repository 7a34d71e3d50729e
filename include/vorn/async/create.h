#pragma once

// New files, devices and directories. See call.h for the rules of these entries.

#include <cstdint>
#include <string>

#include "vorn/async/call.h"
#include "vorn/file_attr.h"

namespace vorn::fs::async {

// Each may be null. The inode and the attributes are also set with EEXIST, to what has the name.
struct CreateOutputs {
  Inode** inode = nullptr;  // The caller gives it back by Close or ReleaseInode.
  VorClntFileAttr* attr = nullptr;
  uint64_t* size = nullptr;  // The server's page count, in bytes.
};

// Takes the mode of `attrs`, and the chunk size if the mask names it. `path`, which may be null, is
// the file's whole path for the cache. EISDIR over a directory.
VORN_EXPORT void Create(VorClient* client, const FidMsg* parent, const char* name,
                        const VorClntFileAttr* attrs, const char* path, const CreateOutputs& out,
                        const CredentialsMsg* creds, AsyncCallback cb, void* arg);

// Takes the mode, the subtype and the device numbers of `attrs`. `path` and `out` may be null.
VORN_EXPORT void CreateDevice(VorClient* client, const FidMsg* parent, const char* name,
                              const VorClntFileAttr* attrs, const char* path, VorClntFileAttr* out,
                              const CredentialsMsg* creds, AsyncCallback cb, void* arg);

struct MkdirInputs {
  uint32_t mode = 0;
  uint32_t mask = 0;  // kSetCompressed and kSetChunkSize say which of the next two are sent.
  bool compress = false;
  uint64_t chunk_size = 0;
  bool bucket_dir = false;  // The directory of an object-store bucket.
};

// Each may be null.
struct MkdirOutputs {
  FidMsg* fid = nullptr;  // The new or existing directory, or what an existing link leads to.
  VorClntFileAttr* attr = nullptr;
  uint64_t* size = nullptr;           // The server's page count, in bytes.
  std::string* trail_path = nullptr;  // With 136, where a link leads on another cluster.
};

// EEXIST if the name is taken, except by a volume link or a symbolic link that resolves.
VORN_EXPORT void Mkdir(VorClient* client, const FidMsg* parent, const char* name,
                       const MkdirInputs& in, const MkdirOutputs& out, const CredentialsMsg* creds,
                       AsyncCallback cb, void* arg);

}  // namespace vorn::fs::async
