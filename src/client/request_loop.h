#pragma once

#include "base/status.h"
#include "cldb/cid_cache.h"
#include "client/reply_policy.h"
#include "client/request_log.h"
#include "client/request_options.h"

namespace vorn::fs {

class VorClient;

// One request about a container, from its first send to its result: find a server, send, and do as
// the reply policy says. Callers use VorClient::Call.
class RequestLoop {
 public:
  RequestLoop(VorClient& client, const Exchange& exchange, const RequestOptions& options);

  Status Run();

 private:
  Status SendUntilDone();
  Status Locate();
  uint16_t ChooseProcedure() const;
  bool MaySend();
  Result<Outcome> Send();

  void RelaxOnMirror(const Outcome& outcome);
  Verdict Judge(Outcome outcome);
  Verdict Repair(const Outcome& outcome, const Verdict& verdict);
  void Pause(const Verdict& verdict);

  VorClient& client_;
  CidCache& cache_;
  const Exchange& exchange_;
  const RequestOptions& options_;
  const RequestRoad road_;

  ReplyPolicy policy_;
  bool is_update_;  // Until a snapshot or mirror container lets any server answer.
  ServerBinding server_;
  Attempt attempt_;
  RequestLog log_{exchange_, options_, road_, attempt_};
};

}  // namespace vorn::fs
