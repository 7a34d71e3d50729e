#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "dispatch/cpu_qid.h"
#include "dispatch/handle_pool.h"
#include "vorn/table.h"

namespace vorn::fs {
class Inode;
class VornCRowConstraint;
}  // namespace vorn::fs

// The public handle types, which the interface's classes derive from.
struct hb_connection_type {};
struct hb_client_type {};
struct hb_admin_type {};
struct hb_columndesc_type {};
struct hb_result_type {};
struct hb_get_type {};
struct hb_mutation_type {};
struct hb_scanner_type {};

namespace vorn::db {

class ZedaZOAdminHandle;
class ZedaZOClientHandle;
class ZedaZOTableInode;

// The kind that every handle carries; 0 once its destructor has run.
enum MDB_HANDLE_TYPE : uint32_t {
  kNoHandle = 0,
  kConnectionHandle = 1,
  kClientHandle = 2,
  kAdminHandle = 3,
  kColDescHandle = 4,
  kResultHandle = 5,
  kTableHandle = 6,
  kOperationHandle = 7,
  kInodeFlusherHandle = 8,
};

// The kind of an operation handle.
enum MDB_OPERATION_TYPE : uint32_t {
  kGetOperation = 1,  // A single get and a multi-get alike.
  kScanOperation = 2,
  kMutationOperation = 3,
  kReplicationOperation = 4,
};

inline constexpr uint64_t kNoSequenceNumber = std::numeric_limits<uint64_t>::max();

// The base of every object that the table C interface hands out. Each is a pool work item, so
// that any handle can be queued and later run by a worker. The kind is never tested on the way in:
// a handle of the wrong kind is outside the contract.
class ZedaZOHandle : public vorn::fs::ClientAsyncHandle {
 public:
  explicit ZedaZOHandle(MDB_HANDLE_TYPE handleKind) : kind(handleKind) {}
  ZedaZOHandle(const ZedaZOHandle&) = delete;
  ZedaZOHandle& operator=(const ZedaZOHandle&) = delete;
  ~ZedaZOHandle() override {
    kind = kNoHandle;
    clientHandle = nullptr;
    sequenceNumber = kNoSequenceNumber;
  }
  void doWork() override {}

  ZedaZOClientHandle* clientHandle = nullptr;  // What an operation was sent on; else null.
  ZedaZOAdminHandle* adminHandle = nullptr;    // What queued a replication request; else null.
  MDB_HANDLE_TYPE kind;
  uint64_t sequenceNumber = kNoSequenceNumber;  // Only mutations are numbered.
};

// The base of operations: gets, scans, mutations and replication requests. One thread at a time
// builds and sends it; from the send to its call-back it belongs to the pools.
class ZedaZOOpHandle : public ZedaZOHandle {
 public:
  using Rows = std::span<vorn::fs::VornCRowConstraint* const>;

  explicit ZedaZOOpHandle(MDB_OPERATION_TYPE operationKind)
      : ZedaZOHandle(kOperationHandle), opKind(operationKind) {}
  void doWork() override = 0;
  // A mutation clears its completion state when it is queued, under its own mutex.
  virtual void resetForSend() {}
  // A mutation expects one more send before a stale-handle retry is queued.
  virtual void prepareRetry() {}
  // One step on the operation's dispatch queue (scans).
  virtual void processWork() {}

  // On the caller's thread, under the connection's identity, before the handle is queued: takes a
  // reference to the table at `path` and gives the rows' families their ids and order (a
  // mutation's cells sorted and marked by column, a get's qualifiers sorted). 0, or the error,
  // with no table held.
  int prepareForEnqueue(std::string_view path, std::span<vorn::fs::VornCRowConstraint* const> rows,
                        bool isMutation);
  // After a stale table handle: opens the table again and queues the handle once more, past the
  // queue's bound, since a full queue may hold only retries. 0, or the preparation's error, in
  // which case the handle still holds the table it ran with.
  int reenqueueHandle(std::span<vorn::fs::VornCRowConstraint* const> rows, bool isMutation);
  // The table's inode; the handle holds a reference.
  vorn::fs::Inode& tableInode() const;

  MDB_OPERATION_TYPE opKind;
  ZedaZOTableInode* table = nullptr;  // Held from the preparation until completion.
  // Set by the one stale-handle retry of the handle's life, on the thread that learns of the stale
  // answer, and read by the worker that ran the send.
  std::atomic<uint32_t> retried = 0;
  vorn::fs::HandlePool* pool = nullptr;       // What admitted a scan step to a dispatch queue.
  vorn::fs::CpuQid qid = vorn::fs::kNoQueue;  // The dispatch queue, kept once chosen.
  // From a send that queued the handle until just before its call-back: another send or a destroy
  // in that time is refused.
  std::atomic<bool> inFlight = false;
};

// A table of a client handle. Nothing makes one.
class ZedaZOTableHandle : public ZedaZOHandle {
 public:
  ZedaZOTableHandle(ZedaZOClientHandle* client, vorn::fs::Inode* tableInode)
      : ZedaZOHandle(kTableHandle), inode(tableInode) {
    clientHandle = client;
  }
  ~ZedaZOTableHandle() override { inode = nullptr; }

  vorn::fs::Inode* inode;
};

}  // namespace vorn::db
