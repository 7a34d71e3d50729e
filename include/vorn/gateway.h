#pragma once

// The call-back file interface of a resident object-store gateway. Each call starts its work and
// returns; the outcome arrives through the call-back, whose `err` is 0 or a positive error code.
// Outputs written through the caller's pointers are in place before the call-back runs.
//
// Order of use: fsAsyncInit, then GetFileSystem, whose call-back delivers the file-system handle,
// then the calls on that handle. A file-system handle lives as long as the process.
//
// In a child that the process forks after its first connect, nothing can run: a call that reports
// through its result returns -1 without calling back, and any other calls back at once with
// ENOTRECOVERABLE.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class CredentialsMsg;
class IpAddr;
class VorClient;

static_assert(sizeof(Fid) == 12, "the gateway passes a file id as three 32-bit words");

inline constexpr int kMaxCredsGids = 16;

// The identity of the gateway's user for one call. `ngids` counts the valid entries of `gids`.
struct Creds {
  int32_t uid;
  int32_t ngids;
  uint32_t gids[kMaxCredsGids];
};
static_assert(sizeof(Creds) == 72);

using GatewayDone = void (*)(void* arg, int err);

// Gets a reply's serialized body, which is the library's and lasts only during the call.
using GatewayCopy = void (*)(int len, unsigned char* reply, void* arg);

// Creates the process's task executor with `n` workers (at most 32) unless it exists, and returns
// how that went. Only the first call's `n` counts.
VORN_EXPORT int fsAsyncInit(int n);

// Connects to `cluster`, or to the first cluster of the clusters file when it is null, empty or
// "default" in any case, and stores the file-system handle before calling back. `pelk` asks for the
// gateway's mode, whose first success sets the process up as the gateway. Returns 0 when queued and
// -1, with no call-back to follow, when there is no task executor.
VORN_EXPORT int GetFileSystem(const char* cluster, bool pelk, uint64_t* fsHandle, GatewayDone cb,
                              void* arg);

VORN_EXPORT void ConvertToFidMsg(FidMsg* msg, const Fid* fid);

// Sets the message to the user id and the first `ngids` group ids. EINVAL, leaving the message
// cleared, for a count above 16.
VORN_EXPORT int CreateCredentials(const Creds* creds, CredentialsMsg* msg);

// The client of the cluster that the absolute `path` names, or null with `*err` set. When the path
// names its cluster, as "/vorn/<name>/..." does, and `rest` is given, `*rest` points at the path
// within the cluster.
VORN_EXPORT VorClient* GetClientFromPath(char* path, char** rest, bool pelk, int* err);

// The open-file calls. An open-file handle lives from the call-back of Open or OpenFid that
// delivers it until Close; Read, Write and Close take one, FidStat one with a null `fid`.
//
// Outstanding asynchronous writes of one file at which Write still calls back without delay.
VORN_EXPORT extern std::atomic<int32_t> g_InodeMaxAsyncWriteReq;

// Opens the file at `path`, after creating it with `mode` for O_CREAT; an existing file is then
// an error only with O_EXCL. With `fs` 0 the path must name its cluster, or the default one is
// meant. A task: returns 0 when queued and -1 without an executor.
VORN_EXPORT int Open(uint64_t fs, const char* path, int flags, uint16_t mode, uint64_t* file,
                     GatewayDone cb, void* arg);

// Opens an existing file by its id as the user of `creds`, or else as the client's own, and checks
// that user's access for `flags` (none with O_CREAT, nor in the gateway for its own objects):
// EACCES when it is not granted. The credentials stay with the handle for its reads.
VORN_EXPORT void OpenFid(uint64_t fs, Fid* fid, int flags, uint64_t* file, Creds* creds,
                         GatewayDone cb, void* arg);

// The attributes of `fid` through the file-system handle, or with a null `fid` of the open file
// `handle`. The modification time is in milliseconds.
VORN_EXPORT void FidStat(uint64_t handle, Fid* fid, uint64_t* lblocks, uint64_t* nblocks,
                         uint64_t* mtime, uint64_t* size, GatewayDone cb, void* arg);

// Reads up to `len` bytes at `offset` as the user of `creds`, or of the handle's credentials, or
// else as the client's own; `got` gets the count, 0 on failure. A failure to make the credentials
// calls back at once. EINVAL for a length that does not fit 31 bits.
VORN_EXPORT void Read(uint64_t file, void* buf, size_t len, int64_t offset, int64_t* got,
                      Creds* creds, GatewayDone cb, void* arg);

// Writes `len` bytes at `offset`. With `wait` it calls back once they are buffered, with `written`
// at `len`, or -1 on failure. Otherwise the write is posted: `buf` must lie within one page that
// GetSharedMemPages handed out (EINVAL at once if not), that page is the library's from now on and
// goes back to the pool once the bytes are buffered, `written` gets `len` at once, and a failure
// shows at the next sync or close. While more than g_InodeMaxAsyncWriteReq writes of the file are
// outstanding, the call-back waits on the file's queue.
VORN_EXPORT void Write(uint64_t file, void* buf, size_t len, int64_t offset, int64_t* written,
                       bool wait, GatewayDone cb, void* arg);

// Waits for the handle's writes to call back and complete, closes the file with a flush and frees
// the handle. A task: returns 0 when queued and -1 without an executor.
VORN_EXPORT int Close(uint64_t file, GatewayDone cb, void* arg);

// The file ids of `count` chunks of `fid` from the chunk index `start`, as the client's own user,
// into `out`; those the server does not name are zero. `flag` gets whether the reply says the file
// ends there. A failure leaves `out` alone.
VORN_EXPORT void FetchFids(uint64_t fs, Fid* fid, uint64_t start, uint32_t count, Fid* out,
                           bool* flag, GatewayDone cb, void* arg);

// Tells a server of `fid`'s container that the range will be needed soon, or with `flag` false
// that it will not, as the client's own user.
VORN_EXPORT void AdviseFid(uint64_t fs, const Fid* fid, uint64_t offset, uint64_t len, bool flag,
                           GatewayDone cb, void* arg);

// What PathWalk found, for the gateway to read in its call-back.
struct GniPathWalkResultWA {
  char* rest;  // The path left to resolve elsewhere, if any; valid during the call-back only.
  uint32_t cid, cinum, uniq;  // Written only when the walk reached a file id.
  uint32_t type;              // File type << 16 | file subtype.
  uint64_t lblocks;
  uint64_t nblocks;
  uint64_t mtime;  // In milliseconds.
  uint64_t size;
};

// What GetPathFromFid found.
struct GniGetPathFromFidWA {
  char* path;  // Null on failure; valid during the call-back only.
};

// These run on the task executor and return 0 when queued, or -1 without one.
//
// The attributes of `path`, looked up as the user of `creds` or else as the client's own. `type`
// gets the type word as above and `fidOut`, if given, the file id. ENOENT without a client.
VORN_EXPORT int FileStat(uint64_t fs, const char* path, uint64_t* lblocks, uint64_t* nblocks,
                         uint64_t* mtime, uint64_t* size, uint32_t* type, Fid* fidOut, Creds* creds,
                         GatewayDone cb, void* arg);

// Resolves `path`, which must last until the call-back, as the user of `creds` or else as the
// client's own. The type word and the four numbers are written even when the walk fails. A failure
// to make the credentials calls back at once, on the caller's thread.
VORN_EXPORT int PathWalk(uint64_t fs, const char* path, int followLastLink, int isTable,
                         int skipCache, int abortAtS3Bucket, GniPathWalkResultWA* result,
                         Creds* creds, GatewayDone cb, void* arg);

VORN_EXPORT int GetPathFromFid(uint64_t fs, Fid* fid, GniGetPathFromFidWA* result, GatewayDone cb,
                               void* arg);

// Files that no directory names yet. CreateDanglingFid makes one of `ftype` FTRegular or FTFilelet
// in container `cid`, with mode 0666, for two hours unless it is linked, as the client's own user;
// `parent` (none if null or in container 0) and `chunkIdx` say what it will belong to. On success
// `outFid` gets its file id and `outValue` what the server adds. Only the compression types
// FCT_LZ4, FCT_ZLIB and FCT_OFF and the subtypes 1 to 10 are taken; other values give EINVAL at
// once.
VORN_EXPORT void CreateDanglingFid(uint64_t fs, uint32_t cid, Fid* parent, int ftype, int fsubtype,
                                   int compression, int64_t chunkIdx, int64_t chunkSize,
                                   Fid* outFid, uint64_t* outValue, GatewayDone cb, void* arg);
VORN_EXPORT void DeleteDangling(uint64_t fs, Fid* fid, uint64_t minSnapId, GatewayDone cb,
                                void* arg);

// Makes a file durable at its servers and confirms it: waits until the gateway's writes of the
// file have completed, flushes its buffers, syncs each chunk, four at a time, and last confirms the
// file itself. With `fid`, `handle` is a file-system handle and the file is that id (EINVAL for
// container 0); with a null `fid`, `handle` is an open-file handle. `verifyParent` (none if null
// or in container 0) and `verifyBlocks` (none if 0) ask the server to check the file, and then
// only the file itself is sent. On success the outputs get the summed blocks and size and the
// latest modification time in milliseconds, each if the servers reported it. A failed write or
// flush, or any chunk's failure, ends the call with that error and the file is not confirmed.
// Runs on the task executor: returns 0 when queued, -1 without one.
VORN_EXPORT int SyncFileAndConfirm(uint64_t handle, Fid* fid, Fid* verifyParent,
                                   int64_t verifyBlocks, uint64_t* lblocks, uint64_t* nblocks,
                                   uint64_t* mtime, uint64_t* size, GatewayDone cb, void* arg);

// Makes `nfids` files, such as dangling ones, chunks 0 to nfids - 1 of the open file `file`: sets
// the chunk size on the file and on the last of them, then imports them one at a time, the last
// first. EPERM when the file keeps another chunk size; the first failure ends the import, and
// chunks imported so far stay. `fids` must last until the call-back. EINVAL, at once, for an empty
// list. Returns 0, or -1 with no call-back to follow.
VORN_EXPORT int ImportFileChunks(uint64_t file, Fid* fids, int nfids, uint64_t chunkSize,
                                 GatewayDone cb, void* arg);

// Requests that the library does not model, forwarded over the client's connections; what the
// servers answer reaches `copyFn` unchanged, for every try. To the CLDB, a completion of 0 leaves
// the reply's status to the gateway. To the server of `fid`'s container, the status of a reply
// whose procedure the library knows is the result, and any other procedure ends with
// EPROTONOSUPPORT although its reply was handed over. To a service on `port` of this machine, one
// try and no status.
VORN_EXPORT void SendRequestToCldb(uint64_t fs, int prog, int proc, const void* req, int reqLen,
                                   GatewayCopy copyFn, void* copyArg, GatewayDone cb, void* arg);
VORN_EXPORT void SendRequestToYfs(uint64_t fs, const Fid* fid, int prog, int proc, const void* req,
                                  int reqLen, GatewayCopy copyFn, void* copyArg, GatewayDone cb,
                                  void* arg);
VORN_EXPORT void SendRequestToLocalService(uint64_t fs, uint16_t port, int prog, int proc,
                                           const void* req, int reqLen, GatewayCopy copyFn,
                                           void* copyArg, GatewayDone cb, void* arg);

// Asks the CLDB for containers to write to, for `addr` (null for this machine) and `port`; the
// containers enter the client's location cache. When both output pointers are given they receive
// the serialized reply, valid during the call-back only; otherwise the reply's status is the
// result.
VORN_EXPORT void ContainerAssign(uint64_t fs, uint32_t value, bool flag, IpAddr* addr,
                                 uint32_t port, unsigned char** outBytes, int* outLen,
                                 GatewayDone cb, void* arg);

// The serialized list of the interfaces that the client registers, or of this machine's, handed
// to `copyFn` before `cb(arg, 0)`; both run before the call returns.
VORN_EXPORT void GetInterfaces(uint64_t fs, GatewayCopy copyFn, void* copyArg, GatewayDone cb,
                               void* arg);
VORN_EXPORT void GetVipInterfaces(uint64_t fs, GatewayCopy copyFn, void* copyArg, GatewayDone cb,
                                  void* arg);

// Makes the next walks ask the servers about `path`, about the first `pathLen` bytes of it followed
// by "/olt" and "/odt", about `name` in `parentFid` and about "olt" and "odt" in `dirFid`.
// `nameLen` is not used: `name` and `path` are terminated.
VORN_EXPORT void InvalClntCaches(uint64_t fs, const char* name, int nameLen, const char* path,
                                 int pathLen, const Fid* dirFid, const Fid* parentFid);

// Switches the client's use of the RDMA transport; one that is off is tried again after an hour.
VORN_EXPORT void SetRdmaTransport(uint64_t fs, bool on);

// Pages of 128 KiB from the pool behind the shared-memory region. GetSharedMemPages takes up to
// `count` and stores at `got` how many it took; its call-back runs before it returns, with ENOMEM
// when no page is free. FreeSharedMemPages takes back only pages of the pool that are handed out;
// it skips any other address and then returns EINVAL.
VORN_EXPORT void GetSharedMemPages(int count, uint64_t* pages, int* got, GatewayDone cb, void* arg);
VORN_EXPORT int FreeSharedMemPages(int count, uint64_t* pages);
VORN_EXPORT void GetSharedMemInfo(uint64_t* start, uint64_t* bytes);

// Object-store buckets and accounts, each made or removed by the client's blocking operation as a
// task on the executor, as the client's own user. Names are copied at the call and must be shorter
// than 64 bytes (the parent path of CreateS3Bucket than 1024): a longer one, a missing required
// one, or account properties that do not parse call back with EINVAL before the call returns,
// and `errText` is then left alone. Otherwise `*errText` points at the operation's failure text,
// empty until it fails, from the return until the call-back has returned. 0 when queued, -1
// without an executor.
//
// CreateS3Bucket(fs, parentPath or null for the CLDB's choice, bucket, domain, account or null,
// account id, worm, owner uid, inline erasure coding or null for no choice, ...); EEXIST for a
// bucket that exists.
VORN_EXPORT int CreateS3Bucket(uint64_t fs, const char* s1, const char* s2, const char* s3,
                               const char* s4, uint32_t n, bool flag, uint64_t value, bool* out,
                               char** errText, GatewayDone cb, void* arg);
// RemoveS3Bucket(fs, bucket, domain, ...).
VORN_EXPORT int RemoveS3Bucket(uint64_t fs, const char* s1, const char* s2, char** errText,
                               GatewayDone cb, void* arg);
// CreateS3Account(fs, domain, account, serialized account properties and their length, ...).
VORN_EXPORT int CreateS3Account(uint64_t fs, const char* s1, const char* s2, const void* props,
                                int propsLen, char** errText, GatewayDone cb, void* arg);
// DeleteS3Account(fs, domain, account, ...).
VORN_EXPORT int DeleteS3Account(uint64_t fs, const char* s1, const char* s2, char** errText,
                                GatewayDone cb, void* arg);

// The gateway's minute timer.
struct PelkTimerWA {
  // Runs since the gateway set itself up.
  VORN_EXPORT static std::atomic<uint64_t> minutesElapsed;
};

}  // namespace vorn::fs
