// Finding and reading offloaded data.

#include <algorithm>

#include "proto/trelgateway.pb.h"
#include "standin/net/cipher.h"
#include "standin/tiering/procedures.h"

namespace vorn::standin::tiering {
namespace {

using namespace fs::trelgateway;
using fileserver::Grant;

// This is the common gate of Locate and Read. The token is checked before the gateway, because
// only the grant that comes out of it names the volume to test. A request with a bad token thus
// gets the token's error even from the wrong gateway.
Result<Grant> Admit(Tier& tier, const Call& call, const std::string& token, uint64_t expiry_ms) {
  VORN_ASSIGN(Grant grant, tier.state().grants.Check(token, expiry_ms));
  VORN_TRY(CheckAssigned(tier, call, grant.volume_id));
  return grant;
}

Status Locate(Tier& tier, Call& call, const GetVcdLocationsRequest& request,
              GetVcdLocationsResponse* reply) {
  VORN_ASSIGN(const Grant window, Admit(tier, call, request.token(), request.tokenexpirytime()));
  fileserver::Grants& grants = tier.state().grants;
  reply->set_fragtokenexpirytime(grants.NextExpiry());
  // The reply promises sealed data only if the grant asks for it and this call is secure, the same
  // test that Read makes before it seals.
  reply->set_wiresecurityenabled(window.wire_secure && call.secure());

  // Maps each back-end file to the place of its token in the reply. The index is taken before the
  // token is added, so a new file gets the place that its token is about to fill. If one VCD lies
  // in file A and the next runs from A into B, A has token 0, B has token 1, and A is not issued a
  // second one.
  std::map<fs::Fid, uint32_t> token_indexes;
  const auto describe = [&](const Fragment& fragment, VcdLocationFragment* message) {
    const auto [index, is_new] = token_indexes.try_emplace(fragment.fid, reply->fragtokens_size());
    if (is_new) {
      reply->add_fragtokens(grants.Issue({.expiry_ms = reply->fragtokenexpirytime(),
                                          .fid = fragment.fid,
                                          .volume_id = window.volume_id,
                                          .wire_secure = window.wire_secure}));
    }
    fragment.fid.CopyTo(message->mutable_fid());
    message->set_offset(fragment.offset);
    message->set_length(fragment.length);
    message->set_tokenidx(index->second);
  };

  for (const VcdPtr& vcd : window.vcds) {
    VcdLocationInfo* location = reply->add_locations();
    location->set_corrupt(tier.IsCorrupt({vcd->cycle, vcd->sequence}));
    // The location is already in the reply, so a corrupt VCD keeps its place without fragments and
    // the locations stay in step with the grant's VCDs.
    if (location->corrupt()) continue;
    describe(vcd->fragments.front(), location->mutable_firstfrag());
    // A VCD within one back-end file has a first fragment only.
    if (vcd->fragments.size() > 1) describe(vcd->fragments.back(), location->mutable_lastfrag());
  }
  return Status::Ok();
}

Result<std::string> ReadVcd(const Grant& window, const VcdDataReadRequest& request) {
  if (request.lvcdids_size() != 1 || request.vcdoffsets_size() != 1 ||
      request.lengths_size() != 1) {
    return Status(EINVAL);
  }
  const auto vcd = std::ranges::find_if(window.vcds, [&](const VcdPtr& candidate) {
    return candidate->cycle == request.lvcdids(0).cycleid() &&
           candidate->sequence == request.lvcdids(0).seqnum();
  });
  // The token covers only the VCDs in its grant, so any other id is refused even if the tier holds
  // it.
  if (vcd == window.vcds.end()) return Status(EACCES);

  std::string bytes;
  // Joined as Packer::Pack joined them, so offset and length count stored bytes, not bytes of the
  // file.
  for (const Block& block : (*vcd)->blocks) bytes += block.bytes.view();
  // An offset equal to the size passes and reads nothing; a larger one would make substr throw. A
  // length past the end is cut: offset 90 and length 50 in 100 bytes give 10. ReadPacked refuses
  // such a range instead.
  if (request.vcdoffsets(0) > bytes.size()) return Status(EINVAL);
  return bytes.substr(request.vcdoffsets(0), request.lengths(0));
}

Status Read(Tier& tier, Call& call, const VcdDataReadRequest& request, VcdDataReadResponse* reply) {
  const bool by_vcd = request.lvcdids_size() > 0;
  // The presence of a VCD id selects which of the request's two tokens counts. Without an id, the
  // range lies in the back-end file that the grant names, and the file id is never taken from the
  // request.
  VORN_ASSIGN(const Grant grant,
              by_vcd ? Admit(tier, call, request.token(), request.tokenexpirytime())
                     : Admit(tier, call, request.objecttoken(), request.objecttokenexpirytime()));
  // Read-ahead still has to pass the token check, but it is answered without data.
  if (request.readahead()) return Status::Ok();

  VORN_ASSIGN(std::string bytes, by_vcd ? ReadVcd(grant, request)
                                        : tier.ReadPacked({grant.fid, request.objectoffset(),
                                                           request.objectlength()}));
  if (grant.wire_secure && call.secure()) {
    const std::string key = RandomKey();
    bytes = Seal(key, bytes);
    reply->set_isdataencrypted(true);
    reply->mutable_encryptionkey()->set_key(key);
  }
  // Set after sealing, so it counts the bytes that are really sent, and before the move below
  // empties the string.
  reply->set_datalength(static_cast<uint32_t>(bytes.size()));
  call.reply_payload() = {Slice(std::move(bytes))};
  return Status::Ok();
}

Status ArePresent(Tier& tier, Call& call, const IsVcdPresentRequest& request,
                  IsVcdPresentResponse* reply) {
  // No token is needed here, only the right gateway. The answers follow the order of the ids.
  VORN_TRY(CheckAssigned(tier, call, static_cast<uint32_t>(request.volid())));
  for (const fs::LocalVcdidMsg& id : request.lvcdids()) {
    reply->add_present(tier.Holds({id.cycleid(), id.seqnum()}));
  }
  return Status::Ok();
}

}  // namespace

Status CheckAssigned(const Tier& tier, const Call& call, uint32_t volume_id) {
  const auto volume = tier.state().store.catalog().volumes.Find(volume_id);
  // An unknown volume and one without a gateway give ENODEV too. The catalog is asked on each
  // call, so a new assignment counts from the next request.
  return Status(volume && volume->gateway && volume->gateway->id == call.node() ? 0 : ENODEV);
}

void AddReadProcedures(Service& service, Tier& tier) {
  service.Add(GetVcdLocationsProc, &tier, Locate);
  service.Add(VcdDataReadProc, &tier, Read);
  service.Add(IsVcdPresentProc, &tier, ArePresent);
}

}  // namespace vorn::standin::tiering
