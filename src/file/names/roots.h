#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/attachments.h"

namespace vorn::fs {

class AttrMsg;
struct VolumeLookupOptions;
struct VorClntFileAttr;

// How to look up the volume behind a link with these attributes, which lies in `directory`.
VolumeLookupOptions LookupOfVolumeLink(const AttrMsg& link, const Fid& directory);

// The root directories of the cluster and of its volumes. Thread-safe; may ask the CLDB.
class Roots : public ClientAttachment {
 public:
  explicit Roots(VorClient& client);

  // Fails only for a client without name caches, which asks every time. Any other asks when its
  // answer has expired, and makes do with the old one if it gets none.
  Result<Fid> GetRootFid();

  // `attr` may be null.
  Result<Fid> GetVolumeRootFidAndAttr(std::string_view volume, const VolumeLookupOptions& lookup,
                                      VorClntFileAttr* attr);

  // The same for the volume that a link in `directory` leads to.
  Result<Fid> GetRootBehindLink(const AttrMsg& link, const Fid& directory,
                                VorClntFileAttr* attr = nullptr);

 private:
  Result<uint32_t> LookUpRootCid();

  VorClient& client_;
  std::atomic<uint32_t> root_cid_;
  std::atomic<int64_t> root_cid_time_sec_;
};

}  // namespace vorn::fs
