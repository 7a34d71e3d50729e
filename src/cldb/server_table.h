#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::fs {

class GatewayInfo;
class RpcBinding;

// A server's place in one cache's table. Bindings are shared by all the caches of a process, so
// they do not carry it.
using ServerIndex = int;
inline constexpr ServerIndex kNoServer = 0;

// A server of a container, and the binding to it.
struct ServerBinding {
  RpcBinding* binding = nullptr;
  ServerIndex server = kNoServer;
};

struct ServerTabEntry {
  bool alive() const { return valid && downSince == 0; }

  std::string hostName = {};                 // Empty when unknown.
  std::vector<RpcBinding*> rpcBinding = {};  // One to four; never changed.
  int64_t downSince = 0;                     // Wall-clock second; 0 while it answers.
  uint32_t rrCounter = 0;
  bool valid = true;  // False once newer addresses have been given a slot of their own.
  std::shared_ptr<const GatewayInfo> trelGwInfo = {};  // Its tiering gateway; the first one stays.
  std::vector<RpcBinding*> trelGwBinding = {};         // One to four if it has one.
};

// The file servers that a client has heard of. Slots are added and never removed. Takes no lock.
class ServerTable {
 public:
  ServerTable();

  // What makes this client choose other ports than its neighbours do.
  void SetClientSeeds(uint32_t address_hash, uint32_t random);

  // One more than the highest index.
  ServerIndex count() const { return static_cast<ServerIndex>(serverTab_.size()); }
  bool Contains(ServerIndex index) const { return index > kNoServer && index < count(); }

  // Requires Contains(index).
  ServerTabEntry& operator[](ServerIndex index) { return serverTab_[index]; }
  const ServerTabEntry& operator[](ServerIndex index) const { return serverTab_[index]; }

  bool IsAlive(ServerIndex index) const { return Contains(index) && serverTab_[index].alive(); }
  bool IsValid(ServerIndex index) const { return Contains(index) && serverTab_[index].valid; }

  // The slot that a binding was last given; kNoServer if none.
  ServerIndex IndexOf(const RpcBinding* binding) const;

  // The valid slot that shares a binding with these; kNoServer if none.
  ServerIndex Find(std::span<RpcBinding* const> bindings);

  ServerIndex AddServer(ServerTabEntry server);

  void Invalidate(ServerIndex index);
  void InvalidateServersInBindings(std::span<RpcBinding* const> bindings);
  uint32_t invalid_server_count() const { return invalidServerCount_; }

  // The position in `bindings` of one that the slot holds too; -1 if none, or the slot is invalid.
  int GetFirstMatchedBindingIndex(ServerIndex index, std::span<RpcBinding* const> bindings) const;

  // One of a server's bindings, by `g_rpcServerSelectFuncType`: 1 goes by the container alone, 2
  // adds a random number, 3 takes turns, and any other value adds this machine's address.
  RpcBinding* PickBinding(ServerIndex index, uint32_t cid);

  // The same for its gateway, which it must have. Here nobody takes turns.
  RpcBinding* PickTrelGwBinding(ServerIndex index, uint32_t cid) const;

 private:
  void Assign(std::span<RpcBinding* const> bindings, ServerIndex index);

  std::deque<ServerTabEntry> serverTab_;  // Slot 0 is empty.
  std::unordered_map<const RpcBinding*, ServerIndex> indexOf_;
  uint32_t invalidServerCount_ = 0;
  uint32_t addressHash_ = 0;
  uint32_t rand_ = 0;
};

}  // namespace vorn::fs
