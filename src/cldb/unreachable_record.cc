/*
 * Translates the record of unreachable CLDBs between a file image of fixed size and a vector of
 * slots in memory. The image has a slot count and the index of the slot to overwrite next, then
 * eight slots of equal size with a name, a pool of addresses, and a count and port per host.
 * Decoding gives up on the whole image at the first number out of range. Encoding does not check
 * sizes, so a caller runs CutToFit and bounds the name before Assign.
 */
#include "cldb/unreachable_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "base/trace.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxClusters = 8;
constexpr size_t kMaxHosts = 50;
constexpr size_t kMaxAddrs = 100;

// Offsets in the file,
constexpr size_t kCountAt = 0;
constexpr size_t kNextAt = 4;
constexpr size_t kSlotsAt = 8;
constexpr size_t kSlotSize = 3472;
// The 8 bytes of header and 8 slots of 3472 bytes come to 27784, so changing the size or number of
// slots without kSize stops the build.
static_assert(kSlotsAt + kMaxClusters * kSlotSize == UnreachableCldbRecord::kSize);

// in a slot, after the cluster's name,
constexpr size_t kAddrsAt = 264;
// 100 addresses of 24 bytes use 2400 of the 2800 bytes set aside. The two arrays that follow take
// 50 words, or 200 bytes, each, and the last word ends at 264 + 3208 = 3472, the slot's size.
constexpr size_t kNumAddrsAt = kAddrsAt + 2800;
constexpr size_t kPortsAt = kAddrsAt + 3000;
constexpr size_t kNumHostsAt = kAddrsAt + 3200;
constexpr size_t kExtraPortsAt = kAddrsAt + 3204;

// and in an address, after its bytes.
constexpr size_t kFamilyAt = 16;
constexpr size_t kVirtualAt = 20;
constexpr size_t kAddrSize = 24;

// The file's own codes, whatever the platform's are.
constexpr uint32_t kFamilyIpv4 = 2;
constexpr uint32_t kFamilyIpv6 = 30;

// Numbers are read unsigned, so a negative one is out of range like any large one.
uint32_t LoadWord(const char* at, size_t index = 0) {
  return LoadLE<uint32_t>(at + index * sizeof(uint32_t));
}

void StoreWord(size_t value, char* at, size_t index = 0) {
  StoreLE<uint32_t>(at + index * sizeof(uint32_t), static_cast<uint32_t>(value));
}

IpAddr DecodeAddress(const char* at) {
  const uint32_t family = LoadWord(at + kFamilyAt);
  if (family == kFamilyIpv4) return IpAddr::V4(LoadWord(at));
  if (family != kFamilyIpv6) return IpAddr();
  Ipv6Addr address;
  std::memcpy(address.bytes.data(), at, address.bytes.size());
  return IpAddr(address);
}

void EncodeAddress(const IpAddr& address, char* at) {
  if (address.isIpv4()) {
    StoreWord(address.ipv4(), at);
  } else {
    std::memcpy(at, address.ipv6().bytes.data(), address.ipv6().bytes.size());
  }
  StoreWord(address.isIpv4() ? kFamilyIpv4 : kFamilyIpv6, at + kFamilyAt);
  at[kVirtualAt] = address.isVirtual() ? 1 : 0;
}

std::optional<CldbIpPortInfo> DecodeHosts(const char* slot) {
  const uint32_t num_hosts = LoadWord(slot + kNumHostsAt);
  if (num_hosts > kMaxHosts) {
    VORN_DEBUG(Cidcache, "Invalid number of cldbs: %d", static_cast<int32_t>(num_hosts));
    return std::nullopt;
  }
  const uint32_t extra_ports = LoadWord(slot + kExtraPortsAt);
  if (extra_ports >= kMaxHosts) return std::nullopt;

  CldbIpPortInfo info{.numAdditionalIpPorts = static_cast<int>(extra_ports)};
  // The hosts share one run of addresses, and `used` is the index of the next. With counts of 2
  // and 3, the first host takes 0 and 1, the second 2 to 4.
  size_t used = 0;
  for (size_t h = 0; h < num_hosts; ++h) {
    const uint32_t num_addrs = LoadWord(slot + kNumAddrsAt, h);
    const uint32_t port = LoadWord(slot + kPortsAt, h);
    // `used` never exceeds kMaxAddrs, so the subtraction cannot wrap. With 98 used, a host that
    // claims 3 addresses is refused, which also keeps the reads inside the slot.
    if (num_addrs > kMaxAddrs - used || port > UINT16_MAX) return std::nullopt;
    CldbIpPortInfo::Host& host = info.hosts.emplace_back();
    host.port = static_cast<uint16_t>(port);
    while (host.addrs.size() < num_addrs) {
      host.addrs.push_back(DecodeAddress(slot + kAddrsAt + kAddrSize * used++));
      if (!host.addrs.back().isValid()) return std::nullopt;
    }
  }
  return info;
}

void EncodeHosts(const CldbIpPortInfo& info, char* slot) {
  size_t used = 0;
  for (size_t h = 0; h < info.hosts.size(); ++h) {
    const CldbIpPortInfo::Host& host = info.hosts[h];
    StoreWord(host.addrs.size(), slot + kNumAddrsAt, h);
    StoreWord(host.port, slot + kPortsAt, h);
    for (const IpAddr& address : host.addrs) {
      EncodeAddress(address, slot + kAddrsAt + kAddrSize * used++);
    }
  }
  StoreWord(info.hosts.size(), slot + kNumHostsAt);
  StoreWord(info.numAdditionalIpPorts, slot + kExtraPortsAt);
}

}  // namespace

std::optional<UnreachableCldbRecord> UnreachableCldbRecord::Decode(std::string_view bytes) {
  UnreachableCldbRecord record;
  const size_t count = LoadWord(bytes.data() + kCountAt);
  record.next_ = LoadWord(bytes.data() + kNextAt);
  // The count bounds the reads below, and Assign uses next_ as an index, so both have to be in
  // range before the record is used.
  if (count > kMaxClusters || record.next_ >= kMaxClusters) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    const char* const slot = bytes.data() + kSlotsAt + i * kSlotSize;
    std::optional<CldbIpPortInfo> info = DecodeHosts(slot);
    if (!info) return std::nullopt;
    // A name of the full 256 bytes has no terminator, hence strnlen.
    record.slots_.push_back({std::string(slot, strnlen(slot, kMaxNameLength)), *std::move(info)});
  }
  return record;
}

std::string UnreachableCldbRecord::Encode() const {
  // Starting from zeros terminates short names and gives unused slots and gaps a defined content.
  std::string bytes(kSize, '\0');
  StoreWord(slots_.size(), bytes.data() + kCountAt);
  StoreWord(next_, bytes.data() + kNextAt);
  for (size_t i = 0; i < slots_.size(); ++i) {
    char* const slot = bytes.data() + kSlotsAt + i * kSlotSize;
    slots_[i].clusterName.copy(slot, kMaxNameLength);
    EncodeHosts(slots_[i].cldbInfo, slot);
  }
  return bytes;
}

// Hosts go whole and from the end, so those listed first survive. Three hosts with 40 addresses
// each come to 120, and dropping the last leaves 80.
void UnreachableCldbRecord::CutToFit(CldbIpPortInfo* info) {
  while (info->hosts.size() > kMaxHosts || info->NumAddrs() > kMaxAddrs) info->hosts.pop_back();
}

const CldbIpPortInfo* UnreachableCldbRecord::Find(std::string_view cluster_name) const {
  const auto found = std::ranges::find(slots_, cluster_name, &Slot::clusterName);
  return found != slots_.end() ? &found->cldbInfo : nullptr;
}

void UnreachableCldbRecord::Assign(const std::string& cluster_name, const CldbIpPortInfo& info) {
  const auto found = std::ranges::find(slots_, cluster_name, &Slot::clusterName);
  if (found != slots_.end()) {
    found->cldbInfo = info;
  } else if (slots_.size() < kMaxClusters) {
    slots_.push_back({cluster_name, info});
  } else {
    // next_ moves only here, not on an update or an append. In a record filled from empty it is
    // still 0 after eight clusters, so the ninth takes slot 0 and the tenth slot 1.
    slots_[next_] = {cluster_name, info};
    next_ = (next_ + 1) % kMaxClusters;
  }
}

}  // namespace vorn::fs
