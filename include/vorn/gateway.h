#pragma once

// The call-back file interface of a resident object-store gateway. Each call starts its work and
// returns; the outcome arrives through the call-back, whose `err` is 0 or a positive error code.
// Outputs written through the caller's pointers are in place before the call-back runs.
//
// Order of use: fsAsyncInit, then GetFileSystem, whose call-back delivers the file-system handle,
// then the calls on that handle. A file-system handle lives as long as the process.

#include <atomic>
#include <cstdint>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class CredentialsMsg;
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

// Pages of 128 KiB from the pool behind the shared-memory region. GetSharedMemPages takes up to
// `count` and stores at `got` how many it took; its call-back runs before it returns, with ENOMEM
// when no page is free. FreeSharedMemPages takes back only pages of the pool that are handed out;
// it skips any other address and then returns EINVAL.
VORN_EXPORT void GetSharedMemPages(int count, uint64_t* pages, int* got, GatewayDone cb, void* arg);
VORN_EXPORT int FreeSharedMemPages(int count, uint64_t* pages);
VORN_EXPORT void GetSharedMemInfo(uint64_t* start, uint64_t* bytes);

// The gateway's minute timer.
struct PelkTimerWA {
  // Runs since the gateway set itself up.
  VORN_EXPORT static std::atomic<uint64_t> minutesElapsed;
};

}  // namespace vorn::fs
