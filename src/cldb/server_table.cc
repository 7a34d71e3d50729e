#include "cldb/server_table.h"

#include <algorithm>
#include <utility>

#include "base/trace.h"
#include "cldb/cache_settings.h"
#include "cldb/cldb_call.h"

namespace vorn::fs {
namespace {

enum SelectionRule { kByContainer = 1, kByRandomNumber = 2, kRoundRobin = 3 };

}  // namespace

ServerTable::ServerTable() { serverTab_.push_back({.valid = false}); }

void ServerTable::SetClientSeeds(uint32_t address_hash, uint32_t random) {
  addressHash_ = address_hash;
  rand_ = random;
}

ServerIndex ServerTable::IndexOf(const RpcBinding* binding) const {
  const auto found = indexOf_.find(binding);
  return found != indexOf_.end() ? found->second : kNoServer;
}

ServerIndex ServerTable::Find(std::span<RpcBinding* const> bindings) {
  const RpcBinding* const first = bindings.front();
  const ServerIndex last_given = IndexOf(first);
  if (GetFirstMatchedBindingIndex(last_given, bindings) >= 0) {
    VORN_DEBUG(Cidcache, "PopulateEntry: Matched binding %p with index %lld and host IP %s", first,
               last_given, PeerName{first});
    return last_given;
  }
  VORN_INFO(Cidcache, "PopulateEntry: Mismatch of server index %d of binding %p,for peer %s",
            last_given, first, PeerName{first});
  for (ServerIndex index = 1; index < count(); ++index) {
    if (GetFirstMatchedBindingIndex(index, bindings) < 0) continue;
    Assign(bindings, index);
    VORN_DEBUG(Cidcache, "PopulateEntry: Found binding %p with index %d and host IP %s", first,
               index, PeerName{first});
    return index;
  }
  return kNoServer;
}

ServerIndex ServerTable::AddServer(ServerTabEntry server) {
  const ServerIndex index = count();
  Assign(server.rpcBinding, index);
  serverTab_.push_back(std::move(server));
  return index;
}

void ServerTable::Assign(std::span<RpcBinding* const> bindings, ServerIndex index) {
  for (const RpcBinding* binding : bindings) indexOf_[binding] = index;
}

void ServerTable::Invalidate(ServerIndex index) {
  if (!IsValid(index)) return;
  serverTab_[index].valid = false;
  ++invalidServerCount_;
}

void ServerTable::InvalidateServersInBindings(std::span<RpcBinding* const> bindings) {
  for (const RpcBinding* binding : bindings) {
    const ServerIndex index = IndexOf(binding);
    if (!IsValid(index)) continue;
    Invalidate(index);
    VORN_DEBUG(Cidcache, "Invalidate serverIdx %d %s as we got new serverInfo", index,
               PeerName{binding});
    VORN_DEBUG(Cidcache, "Now invalidServerCount %d", invalidServerCount_);
  }
}

int ServerTable::GetFirstMatchedBindingIndex(ServerIndex index,
                                             std::span<RpcBinding* const> bindings) const {
  if (!IsValid(index)) return -1;
  for (const RpcBinding* held : serverTab_[index].rpcBinding) {
    const auto match = std::ranges::find(bindings, held);
    if (match != bindings.end()) return static_cast<int>(match - bindings.begin());
  }
  return -1;
}

RpcBinding* ServerTable::PickBinding(ServerIndex index, uint32_t cid) {
  ServerTabEntry& server = serverTab_[index];
  const auto pick = [&](uint32_t value) {
    return server.rpcBinding[value % server.rpcBinding.size()];
  };
  switch (GetRpcServerFuncType()) {
    case kByContainer:
      return pick(cid);
    case kByRandomNumber:
      return pick(cid + 2 * rand_);
    case kRoundRobin:
      return pick(++server.rrCounter + addressHash_);
    default:
      return pick(cid + 2 * addressHash_);
  }
}

RpcBinding* ServerTable::PickTrelGwBinding(ServerIndex index, uint32_t cid) const {
  const int rule = GetRpcServerFuncType();
  uint32_t value = cid;
  if (rule != kByContainer) value += rule == kByRandomNumber ? rand_ : addressHash_;
  const std::vector<RpcBinding*>& bindings = serverTab_[index].trelGwBinding;
  return bindings[value % bindings.size()];
}

}  // namespace vorn::fs
