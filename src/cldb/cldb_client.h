#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/status.h"
#include "cldb/cache_context.h"
#include "cldb/cldb_addresses.h"
#include "cldb/cldb_call.h"
#include "cldb/cldb_list.h"
#include "cldb/cldb_nodes.h"
#include "cldb/unreachable_cldbs.h"
#include "dispatch/condition.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

namespace clustermetrics {
class ExecuteCommandRequest;
}

// Sends requests to a cluster's CLDBs, fails over between them, and keeps their list up to date
// from the clusters file and from the CLDBs themselves. Any thread or fiber; most calls wait.
class CldbClient {
 public:
  explicit CldbClient(CacheContext& context);

  CacheContext& context() const { return context_; }

  // Builds the list, with the CLDBs recorded as unreachable at its end.
  void InitCldbBindings(const CldbIpPortInfo& cldbs);

  // The binding to one CLDB, listed or not; null without an address.
  RpcBinding* BindingTo(const std::vector<IpAddr>& addresses, int port) const;

  // The retry loop; see cldb_call.h.
  CldbOutcome Call(const CldbCall& call);

  // The loop under its general rules. Success means that a reply arrived whose status, as `status`
  // reads it, needs no retry: ENOENT and EAGAIN are retried, so give 0 for those that are answers.
  Status SendReqToCLDBWithErrorHandling(uint16_t program, uint16_t procedure,
                                        const RpcMessage& request, RpcMessage* reply,
                                        CldbTarget target, std::function<int()> status);

  // Sends to the procedure's usual target and returns the reply's status. Retries only under hard
  // mount, and only for want of an answer.
  Status MakeCLDBRpcCall(uint16_t procedure, const RpcMessage& request, RpcMessage* reply);

  // One try. EPIPE when the list is empty. `used` may be null.
  Status SendReqToCLDB(uint16_t program, uint16_t procedure, const RpcMessage& request,
                       RpcMessage* reply, CldbTarget target, RpcBinding** used = nullptr);

  // Null when there is none. The first form also follows changes of the clusters file.
  RpcBinding* GetCldbBinding(CldbTarget target);
  RpcBinding* GetCurrentCldbBindingLocked(CldbTarget target);

  // Counts a try and steps to the next CLDB. True when no valid one is left, after an attempt to
  // update the list (unless `updating` says that this is one) and a pause.
  bool MoveToNextCldb(const RpcBinding* failed, int* num_tries, CldbTarget target,
                      bool mark_invalid = true, bool updating = false);

  // Looks for new CLDBs in the clusters file, unless someone else is doing so.
  void RereadNow();

  // Asks a CLDB for the list of CLDBs and applies it.
  Status UpdateCldbInfoFile();

  // Replaces the list by the one in a reply. Fails when the record of unreachable CLDBs could not
  // be written.
  Status ProcessCLDBIPs(const cldb::ContainerRootLookupResponse& reply, int client_class);

  bool HasCldbs() const;
  CldbList CopyOfList() const;

  int64_t CldbInfoFileModTime() const { return unreachable_.CldbInfoFileModTime(); }
  Status FillExecuteCommandRequest(clustermetrics::ExecuteCommandRequest* request) const;

 private:
  class RetryLoop;

  // A call under the general rules.
  static CldbCall GeneralCall(uint16_t procedure, const RpcMessage& request, RpcMessage* reply,
                              std::function<int()> status);

  Status Send(const CldbCall& call, RpcBinding* binding);
  void InitUnreachableCldbs(CldbList* list) const;
  void LogExhaustedList() const;

  // True claims the re-read, which rereadCldbInfo then runs, without the lock, and releases.
  bool NeedRereadCldbInfo(const MutexLock& lock, bool check_period);
  bool rereadCldbInfo();
  static std::optional<FileStamp> getCldbConfFileMtime();
  std::vector<CldbList::Slot> FindNewCldbs();
  bool AdoptAnsweringCldbs(const std::vector<CldbList::Slot>& candidates);
  Status Probe(RpcBinding* binding, cldb::ContainerRootLookupResponse* reply);
  bool AppendIfRoom(const CldbList::Slot& slot);
  bool ApplyProbeReply(const RpcBinding* binding, const cldb::ContainerRootLookupResponse& reply);

  void UpdateCldbInfo();
  void signalCldbUpdateWaitThreads(bool updated);
  Status LookUpCldbNodes(bool updating);
  Status copyCldbIPsFromMaster(const CldbNodeList& nodes);

  CacheContext& context_;
  const UnreachableCldbs unreachable_;
  int numAdditionalIpPorts_ = 0;  // Set by InitCldbBindings.

  mutable Mutex cldbLock_;  // Guards what follows.
  CldbList list_;
  bool rereadingCldbInfo_ = false;
  std::optional<FileStamp> cldbConfStamp_;
  int64_t lastRereadCheckSecs_;
  int64_t lastRereadSecs_;
  bool cldbUpdateInProgress_ = false;
  std::optional<int64_t> lastCldbUpdateMs_;
  Condition cldbUpdateCond_;
};

}  // namespace vorn::fs
