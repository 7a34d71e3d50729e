#pragma once

// The host call tables of a resident object-store gateway. Each table is an exported, writable
// array of function pointers with C linkage; a gateway takes it by its symbol name and calls the
// entries by slot number, so the slot order is the interface and never changes:
//
//   gniRpcCalls (5)           InitSecurity, InitRpcServer, GetBinding, SendRequest, SendReply
//   gniFileClientCalls (28)   null, then the calls of vorn/gateway.h, with ReadFile and WriteFile
//   gniProxyCalls (3)         null, ContainerAssign, SendRequestToCldb
//   gniPELKStatsCalls (1)     InitPELKStats
//   gniSharedMemoryCalls (3)  GetSharedMemPages, FreeSharedMemPages, GetSharedMemInfo
//   gniMdbCalls (69)          the up-call, then the table calls: mdb_ functions and Mdb wrappers
//   gniMdbMsiCalls (8)        the up-call, then the object-store index calls
//
// Handles cross as 64-bit integers, byte strings as iovec records. Slot 0 of gniMdbCalls and of
// gniMdbMsiCalls is the gateway's up-call, which it stores before its first send of that table:
// each send that a wrapper accepted ends in exactly one up-call, on a thread of the table
// interface, with the outcome in the gateway's work area. Every pointer in a work area is valid
// only during the up-call; the library destroys the results and the operation afterwards. A send
// while slot 0 is null is refused with EINVAL and nothing is called.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "vorn/export.h"
#include "vorn/fid.h"
#include "vorn/gateway.h"
#include "vorn/table.h"

namespace vorn::fs {

// The gateway's up-call of the table tables.
using GniUpCall = void (*)(void* hostContext, int32_t err);

// An address for GetBinding. An IPv4 address is a 32-bit number in the first four bytes, in the
// machine's order, its first octet in the high byte; an IPv6 address is its 16 bytes in network
// order. Families other than AF_INET and AF_INET6 are skipped.
struct GniAddress {
  uint8_t bytes[16];
  int32_t family;
  uint8_t flags;
};
static_assert(sizeof(GniAddress) == 24 && offsetof(GniAddress, family) == 16 &&
              offsetof(GniAddress, flags) == 20);

// One row of a get, a multi-get or a scan. A multi-get's row that does not exist has no key and
// no cells.
struct GniMdbRow {
  const byte_t* key;
  uint64_t keyLen;
  const hb_cell_t** cells;
  uint64_t cellCount;
};
static_assert(sizeof(GniMdbRow) == 32);

// What a table send delivers. `count` is 0 on failure, and for puts and deletes.
struct GniMdbResultsWA {
  GniMdbRow* results;
  int32_t count;
  void* hostContext;       // Stored by the send.
  uint64_t schemaVersion;  // Of the first result.
};
static_assert(sizeof(GniMdbResultsWA) == 32 && offsetof(GniMdbResultsWA, count) == 8 &&
              offsetof(GniMdbResultsWA, hostContext) == 16 &&
              offsetof(GniMdbResultsWA, schemaVersion) == 24);

// What an object-store index put delivers: the version id that the index gave the row.
struct GniMsiPutResultWA {
  void* hostContext;
  const char* versionId;
  uint64_t versionIdLen;
  uint64_t schemaVersion;
};
static_assert(sizeof(GniMsiPutResultWA) == 32 && offsetof(GniMsiPutResultWA, versionId) == 8 &&
              offsetof(GniMsiPutResultWA, versionIdLen) == 16 &&
              offsetof(GniMsiPutResultWA, schemaVersion) == 24);

// A table's serialized object-store attributes.
struct GniAttrsWA {
  uint8_t* bytes;
  uint64_t length;
};
static_assert(sizeof(GniAttrsWA) == 16 && offsetof(GniAttrsWA, length) == 8);

// ---- gniRpcCalls ----

// Reads the clusters file, keeps a copy of the first cluster's name in gni_ClusterName and, for a
// secure cluster, loads the server ticket (`useServerTicket`) or the user's, whose key becomes the
// process's server key. ENOENT for a file without a cluster.
VORN_EXPORT int InitSecurity(bool useServerTicket);

// Takes the calls of every served program: `upCall` gets the instance, the binding and call
// handles, the program, the procedure and the body, which lasts during the up-call only. The call
// handle is answered with SendReply. Starts the RPC instance `instance` on `port` with
// `dispatchThreads` threads, serving the `programCount` programs of `programs`; 0, or the start's
// error.
using GniRpcUpCall = void (*)(uint32_t instance, uint64_t binding, uint64_t call, int32_t program,
                              int32_t procedure, uint8_t* body, int32_t length);
VORN_EXPORT int InitRpcServer(const char* name, uint32_t unused, uint32_t port,
                              uint32_t dispatchThreads, int* programs, uint32_t programCount,
                              uint32_t instance, bool reserveSourcePort, GniRpcUpCall upCall);

// A binding to the peer at `count` addresses and `port`, of gni_ClusterName when it is set; never
// released.
VORN_EXPORT uint64_t GetBinding(void* unused1, uint32_t unused2, GniAddress* addresses,
                                uint32_t count, uint32_t port, uint32_t unused3, bool secure,
                                uint32_t unused4, uint32_t flags, uint64_t peerId);

// Sends `payload` as the body of a request. `copyFn` gets the reply's body, which lasts during
// that call only; `cb` the outcome. Without `cb` it waits and returns the outcome; with it,
// returns 0 and calls back on the RPC thread, where nothing may wait.
using GniReplyCopy = void (*)(int32_t length, uint8_t* body, void* arg);
VORN_EXPORT int SendRequest(uint64_t binding, uint32_t program, uint32_t procedure,
                            bool encryptBody, bool rdmaPayload, iovec* payload, GniReplyCopy copyFn,
                            void* copyArg, GatewayDone cb, void* arg);

// Answers a call of the up-call with `payload` as the body; `cb` gets how the send went.
VORN_EXPORT int SendReply(uint64_t binding, uint64_t call, iovec* payload, GatewayDone cb,
                          void* arg);

// ---- gniFileClientCalls ----

// Read and Write of the first vector alone; the count is not looked at. ReadFile reads as the
// handle's user.
VORN_EXPORT void ReadFile(uint64_t file, iovec* iov, int iovcnt, int64_t offset, int64_t* got,
                          GatewayDone cb, void* arg);
VORN_EXPORT void WriteFile(uint64_t file, iovec* iov, int iovcnt, int64_t offset, int64_t* written,
                           bool wait, GatewayDone cb, void* arg);

// ---- gniPELKStatsCalls ----

// The gateway's statistics area, the last 272 bytes of a zeroed block of 6504 bytes that lives as
// long as the process. Every call gives the same address.
VORN_EXPORT void InitPELKStats(uint64_t* area);

}  // namespace vorn::fs

extern "C" {

// Set by InitSecurity; read by InitRpcServer and GetBinding.
VORN_EXPORT extern char* gni_ClusterName;

VORN_EXPORT extern void* gniRpcCalls[5];
VORN_EXPORT extern void* gniFileClientCalls[28];
VORN_EXPORT extern void* gniProxyCalls[3];
VORN_EXPORT extern void* gniPELKStatsCalls[1];
VORN_EXPORT extern void* gniSharedMemoryCalls[3];
VORN_EXPORT extern void* gniMdbCalls[69];
VORN_EXPORT extern void* gniMdbMsiCalls[8];

// ---- The Mdb wrappers ----
//
// Each returns the code of the mdb_ call it makes. A create stores the handle only on success,
// except MdbAdminCreate and MdbClientCreate, which always write it. After MdbMsiSetProcAsPelk a
// put or delete is made unbufferable, so that its send goes out at once. The table
// administration wrappers pass only the bases of their names, which must end in a zero byte.

VORN_EXPORT int32_t MdbConnectionCreate(const char* cluster, void* unused, uint64_t* connection,
                                        uint64_t* client);
VORN_EXPORT int32_t MdbAdminCreate(uint64_t connection, uint64_t* admin);
VORN_EXPORT int32_t MdbClientCreate(uint64_t connection, uint64_t* client);
VORN_EXPORT int32_t MdbColdescCreate(iovec family, uint64_t* descriptor);
VORN_EXPORT int32_t MdbTableCreate(uint64_t admin, iovec nameSpace, iovec table, uint64_t* families,
                                   size_t count);
VORN_EXPORT int32_t MdbTableExists(uint64_t admin, iovec nameSpace, iovec table);
VORN_EXPORT int32_t MdbTableDelete(uint64_t admin, iovec nameSpace, iovec table);
VORN_EXPORT int32_t MdbTableExpire(uint64_t admin, iovec nameSpace, iovec table);
VORN_EXPORT int32_t MdbTableIsOLT(uint64_t admin, iovec nameSpace, iovec table);
VORN_EXPORT int32_t MdbTableAddColumnFamily(uint64_t admin, iovec nameSpace, iovec table,
                                            uint64_t family);
VORN_EXPORT int32_t MdbTableModifyColumnFamily(uint64_t admin, iovec nameSpace, iovec table,
                                               uint64_t family);

VORN_EXPORT int32_t MdbPutCreate(iovec key, uint64_t* put);
VORN_EXPORT int32_t MdbDeleteCreate(iovec key, uint64_t* del);
VORN_EXPORT int32_t MdbMutationSetTableName(uint64_t mutation, iovec table);
VORN_EXPORT int32_t MdbPutAddColumn(uint64_t put, iovec family, iovec qualifier, iovec value);
VORN_EXPORT int32_t MdbPutAddTsColumn(uint64_t put, iovec family, iovec qualifier, iovec value,
                                      int64_t timestamp);
// Deletes the latest version of the column.
VORN_EXPORT int32_t MdbPutAddDeleteColumn(uint64_t put, iovec family, iovec qualifier);
VORN_EXPORT int32_t MdbDeleteAddColumn(uint64_t del, iovec family, iovec qualifier,
                                       int64_t timestamp);
VORN_EXPORT int32_t MdbPutSend(uint64_t client, uint64_t put, void* hostContext,
                               vorn::fs::GniMdbResultsWA* results);
VORN_EXPORT int32_t MdbDeleteSend(uint64_t client, uint64_t del, void* hostContext,
                                  vorn::fs::GniMdbResultsWA* results);

VORN_EXPORT int32_t MdbGetCreate(iovec key, uint64_t* get);
VORN_EXPORT int32_t MdbGetSetTableName(uint64_t get, iovec table);
VORN_EXPORT int32_t MdbGetSetFilter(uint64_t get, iovec filter);
VORN_EXPORT int32_t MdbGetAddColumn(uint64_t get, iovec family, iovec qualifier);
VORN_EXPORT int32_t MdbGetSend(uint64_t client, uint64_t get, void* hostContext,
                               vorn::fs::GniMdbResultsWA* results);

VORN_EXPORT int32_t MdbMultiGetCreate(iovec* keys, uint32_t count, uint64_t* multiget);
VORN_EXPORT int32_t MdbMultiGetSetTableName(uint64_t multiget, iovec table);
VORN_EXPORT int32_t MdbMultiGetSetFilter(uint64_t multiget, uint32_t index, iovec filter);
VORN_EXPORT int32_t MdbMultiGetAddColumn(uint64_t multiget, uint32_t index, iovec family,
                                         iovec qualifier);
VORN_EXPORT int32_t MdbMultiGetSetMaxVersions(uint64_t multiget, uint32_t index, int32_t versions);
VORN_EXPORT int32_t MdbMultiGetSetTimeStamp(uint64_t multiget, uint32_t index, int64_t timestamp);
VORN_EXPORT int32_t MdbMultiGetSetTimeRange(uint64_t multiget, uint32_t index, int64_t from,
                                            int64_t to);
VORN_EXPORT int32_t MdbMultiGetSend(uint64_t client, uint64_t multiget, void* hostContext,
                                    vorn::fs::GniMdbResultsWA* results);

VORN_EXPORT int32_t MdbScannerCreate(uint64_t client, uint64_t* scanner);
VORN_EXPORT int32_t MdbScannerSetTable(uint64_t scanner, iovec table);
VORN_EXPORT int32_t MdbScannerAddFilter(uint64_t scanner, iovec filter);
VORN_EXPORT int32_t MdbScannerAddColumn(uint64_t scanner, iovec family, iovec qualifier);
VORN_EXPORT int32_t MdbScannerSetStartRowKey(uint64_t scanner, iovec key);
VORN_EXPORT int32_t MdbScannerSetEndRowKey(uint64_t scanner, iovec key);
VORN_EXPORT int32_t MdbScannerSetNextRowKey(uint64_t scanner, iovec key);
// The next batch of rows; a batch of none ends the range and leaves `results` as it was.
VORN_EXPORT int32_t MdbScannerNext(uint64_t scanner, void* hostContext,
                                   vorn::fs::GniMdbResultsWA* results);

// A table's object-store attributes, by its file id. MdbGetObjStoreAttrs also delivers them
// through the up-call, before it returns; the update wrappers answer 52 for bytes that do not
// parse, without a request.
VORN_EXPORT int32_t MdbGetObjStoreAttrs(uint64_t client, vorn::fs::Fid* fid, void* hostContext,
                                        vorn::fs::GniAttrsWA* attrs, int forceRefresh);
VORN_EXPORT int32_t MdbUpdateObjStoreAttrs(uint64_t client, vorn::fs::Fid* fid,
                                           const uint8_t* bytes, uint64_t length);
VORN_EXPORT int32_t MdbUpdateBucketVn(uint64_t client, vorn::fs::Fid* fid, const uint8_t* vn,
                                      uint64_t vnLength, const uint8_t* expected,
                                      uint64_t expectedLength);

// ---- gniMdbMsiCalls ----

// Makes every later put and delete of these tables unbufferable.
VORN_EXPORT void MdbMsiSetProcAsPelk(void);
VORN_EXPORT int32_t MdbMsiTableSetAsOLT(uint64_t admin, iovec nameSpace, iovec table);
VORN_EXPORT int32_t MdbMsiPutCreate(iovec key, uint64_t* put);
VORN_EXPORT int32_t MdbMsiDeleteCreate(iovec key, uint64_t* del);
// The up-call is that of gniMdbMsiCalls.
VORN_EXPORT int32_t MdbMsiPutSend(uint64_t client, uint64_t put,
                                  vorn::fs::GniMsiPutResultWA* result, void* hostContext);

}  // extern "C"
