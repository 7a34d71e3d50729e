#pragma once

#include <atomic>
#include <cstdint>

namespace vorn::fs {

struct RpcCounter {
  std::atomic<int64_t> inFlight = 0;
  std::atomic<int64_t> done = 0;
};

// The requests that all clients of the process have sent, in all, by program and by procedure.
struct ClientStats {
  RpcCounter allRpcs;
  RpcCounter fsRpcs, fsGetattr, fsSetattr, fsCreate, fsUnlink, fsPathWalkPlus, fsRead, fsWrite,
      fsKvstoreScan;
  RpcCounter dbPut, dbScan, dbGet, dbIncrement, dbAppend, dbMultiTabletGet, dbGetTableSchema,
      dbColumnFamilyScan;
  RpcCounter streamsMessageFetch;
  RpcCounter tierGwRpcs, tierGwSlaveGatewayCommand, tierGwSlaveTaskStatus, tierGwAllocVouchers,
      tierGwFreeVouchers;
  RpcCounter msiPut;

  // File data read from the file servers, and the share of it that came by RDMA.
  std::atomic<uint64_t> readBytes = 0;
  std::atomic<uint64_t> rdmaReads = 0;
  std::atomic<uint64_t> rdmaReadBytes = 0;

  // The same for file data written.
  std::atomic<uint64_t> writeBytes = 0;
  std::atomic<uint64_t> rdmaWrites = 0;
  std::atomic<uint64_t> rdmaWriteBytes = 0;

  std::atomic<uint64_t> directVcdLookups = 0;  // Clusters located without a tiering gateway.

  std::atomic<int64_t> queuedWriteJobs = 0;  // Waiting for a flusher thread.

  // What the table requests carry and bring back.
  std::atomic<uint64_t> dbRowsSent = 0;  // By puts and both update-and-gets.
  std::atomic<uint64_t> dbIncrements = 0;
  std::atomic<uint64_t> dbAppends = 0;
  std::atomic<uint64_t> dbScannedRows = 0;
  std::atomic<uint64_t> dbScanReplyCount = 0;  // The count that each scan reply adds.
  std::atomic<uint64_t> dbGetArenasMade = 0;   // For batched gets.
  std::atomic<uint64_t> dbMultiGetArenasMade = 0;
  std::atomic<uint64_t> dbArenasFreed = 0;
  std::atomic<uint64_t> dbGetRowsReturned = 0;  // By batched gets.
  std::atomic<uint64_t> dbMultiGetRowsDecoded = 0;
  std::atomic<uint64_t> dbTabletsListed = 0;  // By the listings that the Java natives give.
};

extern ClientStats clientStats;

void ClientStatsRpcStart(uint16_t program, uint16_t procedure);
void ClientStatsRpcEnd(uint16_t program, uint16_t procedure);

}  // namespace vorn::fs
