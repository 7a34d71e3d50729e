#include "cldb/cldb_call.h"

#include "base/status_codes.h"
#include "proto/cldb.pb.h"
#include "rpc/rpc_binding.h"

namespace vorn::fs {

static_assert(kCldbProgram == CldbProgramId);

std::string PeerName::ToString() const {
  return binding != nullptr ? binding->GetPeerSockAddr() : std::string();
}

bool CldbTry::SaysTryAgain() const {
  return event == Event::kAnswer &&
         (status == ESRCH || status == EROFS || status == kErrServerRetry);
}

const char* CldbTry::TicketProblem() const {
  switch (error.code()) {
    case kErrNoTicket:
      return "no ticket";
    case kErrInvalidTicket:
      return "invalid ticket";
    case kErrTicketExpired:
      return "expired ticket";
    default:
      return "unknown reason";
  }
}

bool IsTicketFailure(Status status) {
  return status == kErrNoTicket || status == kErrInvalidTicket || status == kErrTicketExpired;
}

CldbTarget TargetOf(uint16_t program, uint16_t procedure) {
  if (program != kCldbProgram) return CldbTarget::kCurrent;
  switch (procedure) {
    case cldb::ContainerAssignProc:
    case cldb::ContainerOnFileServerFailProc:
    case cldb::VolumeLookupProc:
    case cldb::SnapshotRemoveProc:
    case cldb::FileServerRegisterProc:
    case cldb::FileServerHeartbeatProc:
    case cldb::ClusterInfoProc:
    case cldb::CLDBConfigProc:
    case cldb::ClusterGroupListProc:
      return CldbTarget::kMaster;
    default:
      return CldbTarget::kCurrent;
  }
}

}  // namespace vorn::fs
