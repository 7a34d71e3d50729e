#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cldb/server_table.h"

namespace vorn::fs {

// Where a container lives. Times are wall-clock seconds.
struct CidCacheEntry {
  static constexpr size_t kMaxServers = 7;

  struct Slot {
    // Whether the server has denied holding the container within the last minute.
    bool RecentlyDenied() const;

    ServerIndex server = kNoServer;
    int64_t enodevTime = 0;  // When it last did so; 0 for never.
  };

  Slot* SlotOf(ServerIndex server);

  uint32_t cid = 0;
  std::vector<Slot> servers = {};  // In order of preference: local, remote, unreachable.
  ServerIndex master = kNoServer;
  int64_t fillTime = 0;
  int64_t volumeId = 0;
  std::optional<std::string> srcCluster = {};  // For a container of another cluster.
  bool snapshot = false;
  bool mirror = false;
  bool enodevSeen = false;
  bool masterFailover = false;  // Reads go to the new master for a while.
  bool noDelete = false;        // A host wants it kept from RemoveEntryForCid.
  bool permanent = false;       // A fixed server's: nobody could be asked for it again.
};

// The server for a request: the master for an update, else the first usable one. kNoServer when
// none is alive. Ends `masterFailover` when its time is up.
ServerIndex GetServerIndex(CidCacheEntry& entry, ServerTable& servers, bool is_update);

// Whether nothing is left to try for this kind of request, now that `failed` has failed.
bool ShouldRemoveEntry(const CidCacheEntry& entry, const ServerTable& servers, bool is_update,
                       ServerIndex failed);

// The servers that are alive and have not just denied holding the container.
int CountUsableServers(const CidCacheEntry& entry, const ServerTable& servers);

}  // namespace vorn::fs
