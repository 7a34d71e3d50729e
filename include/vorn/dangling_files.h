#pragma once

// Files without a name. A dangling file lasts two hours unless it is confirmed; stripelets hold
// erasure-coded data. These calls block, act as the calling thread's user unless they take
// credentials, and return 0 or an error code.

#include <cstdint>
#include <optional>
#include <vector>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class CredentialsMsg;
class VorClient;
enum FileSubType : int;
enum FileType : int;

struct NewDanglingFile {
  uint32_t cid = 0;
  std::optional<Fid> parent = {};
  FileType type;  // Must be FTRegular.
  FileSubType subtype;
  uint64_t chunk_size = 0;
};

// A compressed file that belongs to the user of `creds`, who must have a group.
VORN_EXPORT int CreateDanglingWithTimeout(VorClient* client, const NewDanglingFile& file,
                                          const CredentialsMsg& creds, Fid* child);

// An uncompressed one, of the subtype FSTKvXattr.
VORN_EXPORT int CreateDanglingWithTimeout(VorClient* client, uint32_t cid, uint32_t chunk_size,
                                          Fid* child);

VORN_EXPORT int CreateConfirm(VorClient* client, const Fid& dangling);

// What a server says of the stripelets that it has made or deleted.
struct Stripelets {
  std::vector<Fid> fids;
  uint32_t value = 0;
};

// These give up after three tries, even under hard mount. The first makes `count` new stripelets,
// the second those that are named.
VORN_EXPORT int CreateStripelets(VorClient* client, uint32_t cid, uint32_t count, Stripelets* made);
VORN_EXPORT int CreateStripelets(VorClient* client, uint32_t cid, const std::vector<Fid>& fids,
                                 Stripelets* made);

// EINVAL unless there are some, all in one container.
VORN_EXPORT int DeleteStripelets(VorClient* client, const std::vector<Fid>& fids,
                                 Stripelets* deleted);

}  // namespace vorn::fs
