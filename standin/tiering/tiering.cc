/*
 * Puts a tier and its gateways into a cluster and offers the controls to steer them. All gateways
 * share one service and one Tier, so which of them answers for a volume depends only on the
 * gateway record in the catalog. TierVolume, AssignGateway and KillContainer edit catalog records,
 * while Offload, Recall and MarkCorrupt work on the files and the tier directly, without a request
 * to a gateway. TierVolume assigns gateway 0, so a different assignment has to come after it.
 */
#include "standin/tiering/tiering.h"

#include <algorithm>

#include "standin/check.h"
#include "standin/tiering/procedures.h"

namespace vorn::standin {
namespace {

constexpr uint32_t kTierId = 77;

uint32_t IdOfVolume(Cluster& cluster, std::string_view name) {
  const std::optional<VolumeRecord> volume = cluster.catalog().FindVolume(name);
  Require(volume.has_value(), "find the volume " + std::string(name));
  return volume->id;
}

fileserver::FilePtr FileAt(Cluster& cluster, std::string_view path) {
  const std::optional<fs::Fid> fid = cluster.files().Find(path);
  Require(fid.has_value(), "find " + std::string(path));
  return cluster.file_servers().state().store.Get(*fid);
}

}  // namespace

Match TierCall(uint16_t procedure) { return {fs::TRELGatewayServerProgramId, procedure}; }

Tiering::Tiering(Cluster& cluster)
    : cluster_(cluster),
      tier_(std::make_unique<tiering::Tier>(cluster.file_servers().state())),
      service_(fs::TRELGatewayServerProgramId) {
  // The service gets its procedures before the first gateway that uses it is started.
  AddReadProcedures(service_, *tier_);
  AddTransferProcedures(service_, *tier_);
  cluster.catalog().tiers.Put({kTierId, "tier", "/var/tier"});
  AddGateway();
}

Tiering::~Tiering() {
  cluster_.faults().Clear();
  // The nodes hold a plain pointer to service_, so they are retired while it and the tier still
  // exist.
  std::ranges::for_each(gateways_, &Node::Retire);
}

Node& Tiering::AddGateway() {
  const std::string address = "127.0.2." + std::to_string(gateways_.size() + 1);
  // A deque that grows at its end leaves its elements in place, so references handed out earlier
  // stay valid.
  return gateways_.emplace_back(std::vector<const Service*>{&service_},
                                cluster_.AsMember({.addresses = {address}}));
}

void Tiering::TierVolume(std::string_view volume, const TierOptions& options) {
  // With this limit, a VCD no longer than a cluster spans at most two back-end files, which is
  // what the first and last fragment in a location reply can describe.
  Require(options.backend_bytes >= kClusterSize, "pack into files smaller than a cluster");
  const uint32_t id = IdOfVolume(cluster_, volume);
  tier_->Configure(id, options);
  cluster_.catalog().volumes.Update(id, [&](VolumeRecord& record) {
    record.tier_id = kTierId;
    record.erasure_coded = options.stripe_depth_mb != 0;
    record.erasure_coding_size_mb = options.stripe_depth_mb;
    record.stripe_depth_mb = options.stripe_depth_mb;
  });
  AssignGateway(volume, 0);
}

void Tiering::AssignGateway(std::string_view volume, size_t index) {
  // An index without a gateway throws here, before the record is touched.
  const Node& node = gateway(index);
  cluster_.catalog().volumes.Update(IdOfVolume(cluster_, volume), [&](VolumeRecord& record) {
    record.gateway = GatewayRecord{node.id(), node.addresses(), node.port()};
  });
}

void Tiering::Offload(std::string_view path, uint64_t offset, uint64_t length) {
  // The length is limited before the addition, because the default of UINT64_MAX would wrap: with
  // offset 65536 the end would be 65535, before the start.
  const uint64_t end = offset + std::min(length, fileserver::kMaxFileSize);
  tier_->Offload(*FileAt(cluster_, path), {offset, end});
}

void Tiering::Recall(std::string_view path) { FileAt(cluster_, path)->Lock()->blocks.Recall({}); }

std::map<uint64_t, VcdPtr> Tiering::Vcds(std::string_view path) const {
  // The map is copied while the temporary lock is still held.
  return FileAt(cluster_, path)->Lock()->blocks.vcds();
}

void Tiering::MarkCorrupt(std::string_view path, uint64_t offset) {
  // The file's lock ends with this statement, before the tier's mutex is taken below. Holding both
  // would reverse the order of Tier::Offload and could deadlock.
  const VcdPtr vcd = FileAt(cluster_, path)->Lock()->blocks.VcdAt(offset);
  Require(vcd != nullptr, "find a purged cluster in " + std::string(path));
  tier_->MarkCorrupt({vcd->cycle, vcd->sequence});
}

void Tiering::KillContainer(uint32_t cid) {
  cluster_.catalog().containers.Update(cid, [](ContainerRecord& container) {
    container.master = 0;
    container.servers.clear();
  });
}

void Tiering::SetTokenLifetime(uint64_t milliseconds) {
  tier_->state().grants.lifetime_ms = milliseconds;
}

void Tiering::RevokeTokens() { tier_->state().grants.RevokeAll(); }

void Tiering::AllowReadsWithoutToken() { tier_->state().grants.required = false; }

}  // namespace vorn::standin
