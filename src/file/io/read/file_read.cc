/*
 * Chooses how a read gets to its data. ReadRPC may first move the work to the file's queue;
 * ReadByEitherRoad then takes the tiered road at once for a file known to be tiered, or asks the
 * file servers and turns to the tiered road if they answer kErrDataTiered. That road is one
 * pointer for the whole process, null until InstallTieredRoad sets it, and without it the error
 * goes back to the caller.
 */
#include "file/io/read/file_read.h"

#include <algorithm>
#include <atomic>

#include "base/iovec.h"
#include "base/status_codes.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/engine.h"
#include "file/inode/async_call.h"
#include "file/io/access_time.h"
#include "file/io/read/tiered_road.h"

namespace vorn::fs {
namespace {

constexpr int kMaxTieredCalls = 3;

constinit std::atomic<TieredRoad*> tiered_road = nullptr;

Result<ReadOutcome> ReadTiered(TieredRoad& road, VorClient& client, ReadArgs args) {
  args.length = std::min<size_t>(args.length, IovLength(args.iovs));
  for (int calls = 1;; ++calls) {
    Result<ReadOutcome> result = road.TieredReadRPC(client, args);
    // Only EFAULT is tried again: after two such failures the third call's result is returned,
    // whatever it is.
    if (result.status() == EFAULT && calls < kMaxTieredCalls) continue;

    VORN_DEBUG(Client, "ReadRPC numRetry %d err %d", calls, result.code());
    return result;
  }
}

Result<ReadOutcome> ReadByEitherRoad(VorClient& client, const ReadArgs& args) {
  Inode* inode = args.inode;
  if (inode != nullptr && args.vcdOut == nullptr) CheckAndUpdateAtime(*inode).IgnoreError();

  // The tiered road needs an open file.
  TieredRoad* road = inode != nullptr ? tiered_road.load() : nullptr;
  if (road != nullptr && inode->knownTiered()) return ReadTiered(*road, client, args);

  Result<ReadOutcome> result = ReadRPCInternal(client, args);
  if (result.status() == kErrDataTiered && road != nullptr) {
    VORN_DEBUG(Client, "FrontEndRead failed with EMOVED2 - trying TieredRead");
    return ReadTiered(*road, client, args);
  }
  if (!result.ok() && InCallbackForm()) {
    VORN_ERROR(Client, "FrontEndRead failed error %s(%d)", result.status());
  }
  return result;
}

Result<ReadOutcome> ReadRPCSyncWrapper(VorClient& client, const ReadArgs& args) {
  const CpuQid queue = QueueOf(args.inode != nullptr ? args.inode->fid() : args.fid);
  ReadOutcome outcome;
  // RunOperation waits for the body, so the lambda can hold `outcome` and `args` by reference.
  VORN_TRY(RunOperation({.pool = "feRead", .queue = queue}, [&]() -> Status {
    VORN_ASSIGN(outcome, ReadByEitherRoad(client, args));
    return Status::Ok();
  }));
  return outcome;
}

}  // namespace

void InstallTieredRoad(TieredRoad* road) { tiered_road = road; }

Result<ReadOutcome> ReadRPC(VorClient& client, const ReadArgs& args) {
  // Work already in call-back form is not queued a second time.
  if (Settings().use_async_data_procs && !InCallbackForm()) return ReadRPCSyncWrapper(client, args);
  return ReadByEitherRoad(client, args);
}

}  // namespace vorn::fs
