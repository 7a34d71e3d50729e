#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/status.h"
#include "base/trace/modules.h"
#include "cldb/cldb_list.h"
#include "rpc/call_options.h"

// The terms of the one retry loop that every CLDB request runs. After each try:
//
//   ticket failure   ends the call
//   no answer        marks the host, moves to the next CLDB, pauses
//   status ESRCH     (not ready) turns hard mount on; waits for the master, moves on from another
//   status EROFS     (not the master) moves the master's cursor and follows it from then on
//   other statuses   are the answer
//
// Without hard mount the call gives up once no valid CLDB is left.

namespace vorn::fs {

inline constexpr uint16_t kCldbProgram = 2345;

// Where requests depart from the above.
struct CldbRetryRules {
  // What a transport ENOSYS means.
  enum class Unserved { kNoAnswer, kFinal, kFinalAfterPause, kFinalOnceAllTried };

  // Which ESRCH answers count as a try, besides the move that follows one from a non-master.
  enum class EsrchCount { kAll, kFromMaster, kFromMasterUpToNine };

  // When ESRCH ends a call that is not hard-mounted.
  enum class EsrchLimit { kThirdTryAtMaster, kThirdTry, kAfterThirdTry };

  // The pause for a master that is not ready. kUntilReady waits for any CLDB as under hard mount.
  enum class EsrchPause { kGrowing, kFast, kUntilReady };

  // The result on giving up, by the last failure; 0 for that failure itself.
  struct GiveUpCodes {
    int no_answer = 0;
    int not_ready = 0;
    int not_master = 0;
  };

  GiveUpCodes give_up = {};
  Unserved unserved = Unserved::kNoAnswer;
  EsrchCount esrch_count = EsrchCount::kFromMasterUpToNine;
  EsrchLimit esrch_limit = EsrchLimit::kThirdTryAtMaster;
  EsrchPause esrch_pause = EsrchPause::kGrowing;
  bool needs_binding = false;           // An empty list ends the call with EPIPE.
  bool soft_mount_hurries = false;      // Without hard mount, no pause between CLDBs.
  bool soft_mount_tries_once = false;   // Without hard mount, no second try.
  bool moves_on_server_retry = false;   // Status kErrServerRetry moves to the next CLDB.
  bool waits_on_enoent_eagain = false;  // These statuses are asked again, without limit.

  // Gives the length of every pause, and writes the line about it.
  Seconds (*own_pause)(int num_tries, bool hard_mount) = nullptr;
};

// A binding as an argument of a log line: its address is formatted only if the line is written.
struct PeerName {
  std::string ToString() const;

  const RpcBinding* binding = nullptr;
};

// One try, as told to a call's reporter.
struct CldbTry {
  enum class Event {
    kSending,
    kTicketFailure,
    kNoAnswer,
    kAnswer,
    kMovedOn,  // Follows kNoAnswer or a status EROFS, when the call goes on with another CLDB.
  };

  // The transport's failure, or else the reply's status.
  Status failure() const { return error.ok() ? Status(status) : error; }

  // True once for each try, when its result is known.
  bool IsOutcome() const { return event != Event::kSending && event != Event::kMovedOn; }

  // Whether the CLDB did not answer, or answered that it is not the master.
  bool MustMoveOn() const {
    return event == Event::kNoAnswer || (event == Event::kAnswer && status == EROFS);
  }

  // Whether a CLDB answered with ESRCH, EROFS or kErrServerRetry.
  bool SaysTryAgain() const;

  // "no ticket", "invalid ticket" or "expired ticket".
  const char* TicketProblem() const;

  Event event = Event::kAnswer;
  PeerName peer;
  Status error;
  int status = 0;
  int num_tries = 0;
  bool hard_mount = false;
};

// A request with its rules and texts. The messages stay the caller's.
struct CldbCall {
  const char* function = "";  // Names the caller in the back-off lines.

  // Starts the line about a ticket failure; null leaves that line to `report`.
  const char* ticket_subject = nullptr;
  Module module = Module::Cidcache;

  uint16_t program = kCldbProgram;
  uint16_t procedure = 0;
  CldbTarget target = CldbTarget::kCurrent;
  const RpcMessage* request = nullptr;
  RpcMessage* reply = nullptr;  // Cleared before each try.
  CallOptions options = {};

  // Reads the status of the reply that has just arrived. Empty: no status is acted upon.
  std::function<int()> status = {};

  CldbRetryRules rules = {};
  std::function<void(const CldbTry&)> report = {};  // Writes the caller's own log lines.

  bool logs_sends = true;     // Writes the general lines about each send and its failure.
  bool skips_reread = false;  // Does not look whether the clusters file has changed.
  bool updates_list = false;  // Is the lookup that updates the CLDB list, so starts no other.
};

struct CldbOutcome {
  // The loop's failure, or else the reply's status.
  Status result() const { return error.ok() ? Status(status) : error; }

  Status error;    // Success when a CLDB has given its final answer.
  int status = 0;  // Of that answer.
  PeerName peer;   // The CLDB last tried.
};

// For CldbCall::status.
template <typename Reply>
std::function<int()> StatusField(const Reply& reply) {
  return [&reply] { return reply.status(); };
}

// The same for a look-up, whose ENOENT ("no such name") is an answer and is not asked again. The
// caller reads the status from the reply.
template <typename Reply>
std::function<int()> LookupStatusField(const Reply& reply) {
  return [&reply] { return reply.status() == ENOENT ? 0 : reply.status(); };
}

// A missing, refused or expired ticket, which no retry cures.
bool IsTicketFailure(Status status);

// The target of a procedure whose caller does not choose.
CldbTarget TargetOf(uint16_t program, uint16_t procedure);

}  // namespace vorn::fs
