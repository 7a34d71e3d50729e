#include "file/names/roots.h"

#include "base/clock.h"
#include "cldb/cache_settings.h"
#include "cldb/cid_cache.h"
#include "client/vor_client.h"
#include "dispatch/engine.h"
#include "file/inode/attributes.h"
#include "proto/common.pb.h"

namespace vorn::fs {

VolumeLookupOptions LookupOfVolumeLink(const AttrMsg& link, const Fid& directory) {
  return {.link_type = link.vollinkattr().type(), .link_attr = &link, .link_cid = directory.cid};
}

Roots::Roots(VorClient& client)
    : client_(client), root_cid_(client.root_cid()), root_cid_time_sec_(client.create_time_sec()) {}

Result<Fid> Roots::GetRootFid() {
  if (client_.root_volume_name().empty()) return Fid::VolumeRoot(root_cid_);

  if (client_.name_cache_disabled()) {
    VORN_ASSIGN(const uint32_t cid, LookUpRootCid());
    return Fid::VolumeRoot(cid);
  }

  if (HasExpired(root_cid_time_sec_)) {
    if (const Result<uint32_t> cid = LookUpRootCid(); cid.ok()) {
      root_cid_ = *cid;
      root_cid_time_sec_ = Clock::WallSeconds();
    }
  }
  return Fid::VolumeRoot(root_cid_);
}

Result<Fid> Roots::GetVolumeRootFidAndAttr(std::string_view volume,
                                           const VolumeLookupOptions& lookup,
                                           VorClntFileAttr* attr) {
  const Result<VolumeRoot> root = client_.cid_cache().GetCidForVolume(volume, lookup);
  if (!root.ok()) {
    if (InCallbackForm()) {
      VORN_ERROR(Client, "GetVolumeRootFidAndAttr: GetCidForVolume failed for vol %s, err %s(%lld)",
                 volume, root.status());
    }
    return root.status();
  }

  const Fid fid = Fid::VolumeRoot(root->cid);
  if (attr != nullptr) VORN_TRY(client_.Attached<Attributes>().GetAttr(fid, attr));
  return fid;
}

Result<Fid> Roots::GetRootBehindLink(const AttrMsg& link, const Fid& directory,
                                     VorClntFileAttr* attr) {
  return GetVolumeRootFidAndAttr(link.volname(), LookupOfVolumeLink(link, directory), attr);
}

Result<uint32_t> Roots::LookUpRootCid() {
  VORN_ASSIGN(const VolumeRoot root,
              client_.cid_cache().GetCidForVolume(client_.root_volume_name(),
                                                  {.link_type = VolLinkAttrTypeMirror}));
  return root.cid;
}

}  // namespace vorn::fs
