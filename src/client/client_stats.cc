/*
 * Counts the process's requests in flight and done, using one table that maps a program and
 * procedure to counters. Start and end walk that table alike, so each start needs exactly one end
 * with the same two numbers, or inFlight drifts. The counters are separate atomics changed without
 * a lock, so a reader may catch them between two steps.
 */
#include "client/client_stats.h"

#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/msiserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

// Cannot be mistaken for a real procedure, since those arrive as uint16_t and are never negative.
constexpr int kEveryProcedure = -1;

// The numbers are int so that they can hold kEveryProcedure. The counter is a pointer to member,
// which lets the table be constant while the counts change.
struct Counted {
  int program;
  int procedure;
  RpcCounter ClientStats::*counter;
};

// Rows may overlap: a FileReadProc request counts in both fsRpcs and fsRead. Procedures may also
// share a counter, as FileReadProc and FileReadMCProc do. A request that matches no row shows up
// in allRpcs alone.
constexpr Counted kCounted[] = {
    {FileServerProgramId, kEveryProcedure, &ClientStats::fsRpcs},
    {FileServerProgramId, GetattrProc, &ClientStats::fsGetattr},
    {FileServerProgramId, SetattrProc, &ClientStats::fsSetattr},
    {FileServerProgramId, SetattrSUProc, &ClientStats::fsSetattr},
    {FileServerProgramId, CreateProc, &ClientStats::fsCreate},
    {FileServerProgramId, UnlinkProc, &ClientStats::fsUnlink},
    {FileServerProgramId, PathWalkPlusProc, &ClientStats::fsPathWalkPlus},
    {FileServerProgramId, FileReadProc, &ClientStats::fsRead},
    {FileServerProgramId, FileReadMCProc, &ClientStats::fsRead},
    {FileServerProgramId, FileWriteProc, &ClientStats::fsWrite},
    {FileServerProgramId, FileWriteMCProc, &ClientStats::fsWrite},
    {FileServerProgramId, KvstoreScanProc, &ClientStats::fsKvstoreScan},
    {DBServerProgramId, PutProc, &ClientStats::dbPut},
    {DBServerProgramId, ScanProc, &ClientStats::dbScan},
    {DBServerProgramId, GetProc, &ClientStats::dbGet},
    {DBServerProgramId, IncrementProc, &ClientStats::dbIncrement},
    {DBServerProgramId, AppendProc, &ClientStats::dbAppend},
    {DBServerProgramId, MultiTabletGetProc, &ClientStats::dbMultiTabletGet},
    {DBServerProgramId, GetTableSchemaProc, &ClientStats::dbGetTableSchema},
    {DBServerProgramId, ColumnFamilyScanProc, &ClientStats::dbColumnFamilyScan},
    {QuorelServerProgramId, MessageFetchProc, &ClientStats::streamsMessageFetch},
    {TRELGatewayServerProgramId, kEveryProcedure, &ClientStats::tierGwRpcs},
    {TRELGatewayServerProgramId, trelgateway::SlaveGatewayCommandProc,
     &ClientStats::tierGwSlaveGatewayCommand},
    {TRELGatewayServerProgramId, trelgateway::SlaveTaskStatusRequestProc,
     &ClientStats::tierGwSlaveTaskStatus},
    {TRELGatewayServerProgramId, trelgateway::AllocVouchersRequestProc,
     &ClientStats::tierGwAllocVouchers},
    {TRELGatewayServerProgramId, trelgateway::FreeVouchersRequestProc,
     &ClientStats::tierGwFreeVouchers},
    {MSIServerProgramId, MSIPutProc, &ClientStats::msiPut},
};

template <typename Count>
void ForEachCounter(uint16_t program, uint16_t procedure, Count count) {
  count(clientStats.allRpcs);
  for (const Counted& row : kCounted) {
    if (row.program == program &&
        (row.procedure == procedure || row.procedure == kEveryProcedure)) {
      // The walk goes on after a match, because a program's total and its procedure have separate
      // rows.
      count(clientStats.*row.counter);
    }
  }
}

}  // namespace

// Initialised at compile time, so other static initialisers can count requests whatever order they
// run in.
constinit ClientStats clientStats;

void ClientStatsRpcStart(uint16_t program, uint16_t procedure) {
  ForEachCounter(program, procedure, [](RpcCounter& counter) { ++counter.inFlight; });
}

void ClientStatsRpcEnd(uint16_t program, uint16_t procedure) {
  ForEachCounter(program, procedure, [](RpcCounter& counter) {
    // Between these two steps the request is in neither count, so their sum can briefly be one
    // short.
    --counter.inFlight;
    ++counter.done;
  });
}

}  // namespace vorn::fs
