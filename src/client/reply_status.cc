/*
 * Reads the status out of a reply when the program and procedure numbers are what tells its type.
 * GetRespStatus takes a parsed message and checks the pair against fixed lists; GetRawStatus takes
 * bytes and finds the pair's parser in kRawProcedures, whose rows also answer IsUpdateOp. The
 * lists and the table are separate: ContainerStatProc has a raw parser but is not in the lists,
 * and for CreateProc it is the other way round.
 */
#include "client/reply_status.h"

#include <algorithm>
#include <span>

#include "base/trace.h"
#include "cldb/reply_status.h"
#include "proto/dbserver.pb.h"
#include "proto/fileserver.pb.h"
#include "proto/trelgateway.pb.h"

namespace vorn::fs {
namespace {

// Only membership counts, so the order is free. A procedure added here must have a reply that
// GetRpcStatus can read.
constexpr int kFileServerProcedures[] = {GetattrProc,
                                         SetattrProc,
                                         PermissionProc,
                                         GetFidMapProc,
                                         ReaddirProc,
                                         CreateProc,
                                         MkdirProc,
                                         UnlinkProc,
                                         RmdirProc,
                                         RenameProc,
                                         SymlinkProc,
                                         ReadlinkProc,
                                         AllocateFidProc,
                                         PathWalkPlusProc,
                                         SyncFileProc,
                                         KvMultiopProc,
                                         KvstoreLookupProc,
                                         KvstoreScanProc,
                                         DeleteDanglingProc,
                                         CreateDanglingWithTimeoutProc,
                                         ImportFileChunkProc,
                                         ContainerGetInodesProc,
                                         SyncFileAndConfirmProc,
                                         MkdirSUProc,
                                         SetattrSUProc,
                                         AdviseFileProc,
                                         FileClusterScanProc,
                                         CreateDevProc,
                                         SetXAttrProc,
                                         GetXAttrProc,
                                         ListXAttrProc,
                                         RemoveXAttrProc,
                                         HardLinkProc,
                                         CreateStripeletProc,
                                         DeleteStripeletProc,
                                         ExternalAuditProc,
                                         UpdateAtimeProc,
                                         S3CreateBucketDirProc};

constexpr int kGatewayProcedures[] = {
    trelgateway::SlaveGatewayCommandProc,  trelgateway::SlaveTaskStatusRequestProc,
    trelgateway::AllocVouchersRequestProc, trelgateway::FreeVouchersRequestProc,
    trelgateway::CGAllocStripeProc,        trelgateway::CGDeleteStripeProc,
    trelgateway::RebuildStripeProc,        trelgateway::RebuildStatusProc};

// A procedure number has a meaning only within its program, so both must match. Of the DB server
// only ScanProc is accepted.
bool HasKnownReply(uint16_t program, uint16_t procedure) {
  const auto among = [&](std::span<const int> known) {
    return std::find(known.begin(), known.end(), procedure) != known.end();
  };
  return (program == FileServerProgramId && among(kFileServerProcedures)) ||
         (program == DBServerProgramId && procedure == ScanProc) ||
         (program == TRELGatewayServerProgramId && among(kGatewayProcedures));
}

// One row ties a procedure to the parser for its response type. is_update defaults to false, so a
// row that leaves it out is a query.
struct RawProcedure {
  int program;
  int procedure;
  Result<int> (*parse)(std::string_view);
  bool is_update = false;
};

constexpr bool kUpdate = true;

// The response type must be the one the procedure answers with, as the compiler cannot notice a
// mismatched pair. A procedure that changes data needs kUpdate, or IsUpdateOp reports it as a
// query that need not go to the master.
constexpr RawProcedure kRawProcedures[] = {
    {FileServerProgramId, GetattrProc, ParseStatus<GetattrResponse>},
    {FileServerProgramId, GetFidMapProc, ParseStatus<GetFidMapResponse>},
    {FileServerProgramId, ReaddirProc, ParseStatus<ReaddirResponse>},
    {FileServerProgramId, MkdirProc, ParseStatus<MkdirResponse>, kUpdate},
    {FileServerProgramId, UnlinkProc, ParseStatus<UnlinkResponse>, kUpdate},
    {FileServerProgramId, RenameProc, ParseStatus<RenameResponse>, kUpdate},
    {FileServerProgramId, KvstoreScanProc, ParseStatus<KvstoreScanResponse>},
    {FileServerProgramId, ContainerStatProc, ParseStatus<ContainerStatResponse>},
    {FileServerProgramId, FileClusterScanProc, ParseStatus<ScanFileClustersResponse>},
    {FileServerProgramId, S3BucketRenameProc, ParseStatus<S3BucketRenameResponse>, kUpdate},
    {FileServerProgramId, S3BucketDeleteFinishProc, ParseStatus<S3BucketDeleteFinishResponse>,
     kUpdate},
    {FileServerProgramId, CreatorContainerMapProc, ParseStatus<CreatorContainerMapResponse>,
     kUpdate},
    {FileServerProgramId, CreatorContainerRevMapProc, ParseStatus<CreatorContainerRevMapResponse>,
     kUpdate},
    {DBServerProgramId, TabletLookupProc, ParseStatus<TabletLookupResponse>},
    {DBServerProgramId, OLTRefreshStatsProc, ParseStatus<OLTRefreshStatsResponse>, kUpdate},
};

// The pointer refers to a constant table that lives as long as the process. Null means that the
// pair has no row.
const RawProcedure* FindRaw(uint16_t program, uint16_t procedure) {
  for (const RawProcedure& raw : kRawProcedures) {
    if (raw.program == program && raw.procedure == procedure) return &raw;
  }
  return nullptr;
}

}  // namespace

Status GetRespStatus(uint16_t program, uint16_t procedure, const RpcMessage* reply) {
  // The procedure is checked before the pointer: an unknown pair gives EINVAL even with a null
  // reply, and a known pair without a reply gives EPERM.
  if (!HasKnownReply(program, procedure)) return Status(EINVAL);
  return reply != nullptr ? Status(GetRpcStatus(*reply)) : Status(EPERM);
}

Status GetRawStatus(uint16_t program, uint16_t procedure, std::string_view reply) {
  if (const RawProcedure* raw = FindRaw(program, procedure)) {
    // Two kinds of failure leave here as a Status: bytes that do not parse, and a parsed reply
    // whose own status is an error.
    VORN_ASSIGN(const int status, raw->parse(reply));
    return Status(status);
  }

  if (program == FileServerProgramId) {
    VORN_ERROR(Client, "GetStatus: FileServer procId %d is not defined", procedure);
  } else if (program == DBServerProgramId) {
    VORN_ERROR(Client, "GetStatus: DBServer procId %d is not defined", procedure);
  } else {
    VORN_ERROR(Client, "GetStatus: progId %d is not defined", program);
  }
  return Status(EPROTONOSUPPORT);
}

bool IsUpdateOp(uint16_t program, uint16_t procedure) {
  // A pair without a row also gives false, so false can mean unknown: MkdirProc gives true,
  // GetattrProc false as a query, and CreateProc false for want of a row.
  const RawProcedure* raw = FindRaw(program, procedure);
  return raw != nullptr && raw->is_update;
}

}  // namespace vorn::fs
