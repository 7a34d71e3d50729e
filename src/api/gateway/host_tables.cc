// The seven host call tables, each one list in slot order. The slot order is what a gateway calls
// by, so an entry never moves; the sizes are checked here.

#include <iterator>

#include "api/table/mdb.h"
#include "vorn/gateway_tables.h"

using namespace vorn::fs;

namespace {

template <typename Function>
void* Slot(Function* function) {
  return reinterpret_cast<void*>(function);
}

// Slot 0 of the two table tables: the gateway's up-call, which it stores itself.
constexpr void* kUpCall = nullptr;
// A slot that the library never reads.
constexpr void* kUnused = nullptr;

}  // namespace

extern "C" {

void* gniRpcCalls[] = {Slot(InitSecurity), Slot(InitRpcServer), Slot(GetBinding), Slot(SendRequest),
                       Slot(SendReply)};

void* gniFileClientCalls[] = {kUnused,
                              Slot(fsAsyncInit),
                              Slot(Open),
                              Slot(ReadFile),
                              Slot(WriteFile),
                              Slot(Close),
                              Slot(GetFileSystem),
                              Slot(CreateDanglingFid),
                              Slot(OpenFid),
                              Slot(FidStat),
                              Slot(FileStat),
                              Slot(SyncFileAndConfirm),
                              Slot(GetPathFromFid),
                              Slot(DeleteDangling),
                              Slot(CreateS3Bucket),
                              Slot(RemoveS3Bucket),
                              Slot(CreateS3Account),
                              Slot(DeleteS3Account),
                              Slot(SendRequestToYfs),
                              Slot(SendRequestToLocalService),
                              Slot(PathWalk),
                              Slot(AdviseFid),
                              Slot(ImportFileChunks),
                              Slot(GetInterfaces),
                              Slot(GetVipInterfaces),
                              Slot(SetRdmaTransport),
                              Slot(InvalClntCaches),
                              Slot(FetchFids)};

void* gniProxyCalls[] = {kUnused, Slot(ContainerAssign), Slot(SendRequestToCldb)};

void* gniPELKStatsCalls[] = {Slot(InitPELKStats)};

void* gniSharedMemoryCalls[] = {Slot(GetSharedMemPages), Slot(FreeSharedMemPages),
                                Slot(GetSharedMemInfo)};

void* gniMdbCalls[] = {kUpCall,
                       Slot(MdbConnectionCreate),
                       Slot(mdb_connection_destroy),
                       Slot(MdbAdminCreate),
                       Slot(mdb_admin_destroy),
                       Slot(MdbClientCreate),
                       Slot(mdb_client_destroy),
                       Slot(MdbColdescCreate),
                       Slot(mdb_coldesc_destroy),
                       Slot(mdb_coldesc_set_maxversions),
                       Slot(mdb_coldesc_set_minversions),  // 10
                       Slot(mdb_coldesc_set_ttl),
                       Slot(mdb_coldesc_set_inmemory),
                       Slot(MdbTableCreate),
                       Slot(MdbTableExists),
                       Slot(MdbTableDelete),
                       Slot(MdbTableExpire),
                       Slot(MdbTableIsOLT),
                       Slot(MdbTableAddColumnFamily),
                       Slot(MdbTableModifyColumnFamily),
                       Slot(MdbPutCreate),  // 20
                       Slot(mdb_mutation_destroy),
                       Slot(MdbMutationSetTableName),
                       Slot(mdb_mutation_set_durability),
                       Slot(mdb_mutation_set_bufferable),
                       Slot(MdbPutAddColumn),
                       Slot(MdbPutAddTsColumn),
                       Slot(MdbPutAddDeleteColumn),
                       Slot(MdbPutSend),
                       Slot(MdbGetCreate),
                       Slot(mdb_get_destroy),  // 30
                       Slot(MdbGetSetTableName),
                       Slot(MdbGetSetFilter),
                       Slot(mdb_get_set_num_versions),
                       Slot(mdb_get_set_timestamp),
                       Slot(mdb_get_set_timerange),
                       Slot(MdbGetAddColumn),
                       Slot(MdbGetSend),
                       Slot(MdbMultiGetCreate),
                       Slot(mdb_multiget_destroy),
                       Slot(MdbMultiGetSetTableName),  // 40
                       Slot(MdbMultiGetSetFilter),
                       Slot(mdb_multiget_set_num_versions),
                       Slot(mdb_multiget_set_timestamp),
                       Slot(mdb_multiget_set_timerange),
                       Slot(MdbMultiGetAddColumn),
                       Slot(MdbMultiGetSend),
                       Slot(MdbScannerCreate),
                       Slot(mdb_scanner_destroy),
                       Slot(MdbScannerSetTable),
                       Slot(mdb_scanner_set_num_max_rows),  // 50
                       Slot(mdb_scanner_set_num_versions),
                       Slot(mdb_scanner_set_timestamp),
                       Slot(mdb_scanner_set_timerange),
                       Slot(MdbScannerAddFilter),
                       Slot(MdbScannerAddColumn),
                       Slot(MdbScannerSetStartRowKey),
                       Slot(MdbScannerSetEndRowKey),
                       Slot(MdbScannerSetNextRowKey),
                       Slot(MdbScannerNext),
                       Slot(MdbDeleteCreate),  // 60
                       Slot(mdb_mutation_destroy),
                       Slot(MdbMutationSetTableName),
                       Slot(MdbDeleteAddColumn),
                       Slot(mdb_delete_set_minsnapid),
                       Slot(MdbDeleteSend),
                       Slot(MdbUpdateObjStoreAttrs),
                       Slot(MdbGetObjStoreAttrs),
                       Slot(MdbUpdateBucketVn)};

void* gniMdbMsiCalls[] = {kUpCall,
                          Slot(MdbMsiSetProcAsPelk),
                          Slot(MdbMsiTableSetAsOLT),
                          Slot(MdbMsiPutCreate),
                          Slot(mdb_put_set_generate_versionid),
                          Slot(mdb_put_set_minsnapid),
                          Slot(MdbMsiPutSend),
                          Slot(MdbMsiDeleteCreate)};

}  // extern "C"

static_assert(std::size(gniRpcCalls) == 5);
static_assert(std::size(gniFileClientCalls) == 28);
static_assert(std::size(gniProxyCalls) == 3);
static_assert(std::size(gniPELKStatsCalls) == 1);
static_assert(std::size(gniSharedMemoryCalls) == 3);
static_assert(std::size(gniMdbCalls) == 69);
static_assert(std::size(gniMdbMsiCalls) == 8);
