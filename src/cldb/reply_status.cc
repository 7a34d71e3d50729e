/*
 * Gets the status out of a reply in two ways. GetStatus chooses a table by program,
 * StatusFromTable finds the row of the procedure, and that row's function parses the whole reply
 * as its own type. GetRpcStatus needs no type and reads just the first field. GetStatus keeps a
 * failure to find the status apart from the status itself, while GetRpcStatus returns 0 both for a
 * status of 0 and for none.
 */
#include "cldb/reply_status.h"

#include <google/protobuf/io/coded_stream.h>

#include <span>
#include <string>

#include "base/trace.h"
#include "proto/cldb.pb.h"
#include "proto/cldbs3server.pb.h"
#include "proto/policyserver.pb.h"

namespace vorn::fs {
namespace {

// Ties a procedure to the ParseStatus instance for its reply. The type must be that procedure's
// own, since protobuf bytes do not name their type and a wrong one may still parse.
struct KnownReply {
  int procedure;
  Result<int> (*parse)(std::string_view bytes);
};

constexpr KnownReply kCldbReplies[] = {
    {cldb::ContainerAssignProc, ParseStatus<cldb::ContainerAssignResponse>},
    {cldb::ContainerLookupProc, ParseStatus<cldb::ContainerLookupResponse>},
    {cldb::VolumeLookupProc, ParseStatus<cldb::VolumeLookupResponse>},
    {cldb::FileServerRegisterProc, ParseStatus<cldb::FileServerRegisterResponse>},
    {cldb::FileServerHeartbeatProc, ParseStatus<cldb::FileServerHeartbeatResponse>},
    {cldb::CLDBConfigProc, ParseStatus<cldb::CLDBConfigResponse>},
    {cldb::TierLookupProc, ParseStatus<cldb::TierLookupResponse>},
};

constexpr KnownReply kObjectStoreReplies[] = {
    {S3LookupBucketProc, ParseStatus<S3LookupBucketResponse>},
    {S3AccountModifyProc, ParseStatus<S3AccountModifyResponse>},
    {S3AccountInfoProc, ParseStatus<S3AccountInfoResponse>},
    {S3AccountListProc, ParseStatus<S3AccountListResponse>},
    {S3AddUserProc, ParseStatus<S3AddUserResponse>},
    {S3ModifyUserProc, ParseStatus<S3ModifyUserResponse>},
    {S3RemoveUserProc, ParseStatus<S3RemoveUserResponse>},
    {S3CreateKeyProc, ParseStatus<S3CreateKeyResponse>},
    {S3RemoveKeyProc, ParseStatus<S3RemoveKeyResponse>},
    {S3GenerateTempKeyProc, ParseStatus<S3GenerateTempKeyResponse>},
    {S3SetAccessKeyStatusProc, ParseStatus<S3SetAccessKeyStatusResponse>},
    {S3CreatePolicyProc, ParseStatus<S3CreatePolicyResponse>},
    {S3ModifyPolicyProc, ParseStatus<S3ModifyPolicyResponse>},
    {S3RemovePolicyProc, ParseStatus<S3RemovePolicyResponse>},
    {S3AttachPolicyProc, ParseStatus<S3AttachPolicyResponse>},
    {S3DetachPolicyProc, ParseStatus<S3DetachPolicyResponse>},
    {S3BulkPolicyDetachProc, ParseStatus<S3BulkPolicyDetachResponse>},
    {S3AddGroupProc, ParseStatus<S3AddGroupResponse>},
    {S3RemoveGroupProc, ParseStatus<S3RemoveGroupResponse>},
    {S3AddDefaultGroupProc, ParseStatus<S3AddDefaultGroupResponse>},
    {S3GetSsoRolesProc, ParseStatus<S3GetSsoRolesResponse>},
};

constexpr KnownReply kPolicyReplies[] = {
    {GetCompositePolicyIdProc, ParseStatus<GetCompositePolicyIdResponse>},
};

// The Result's error says that no status was found, and its value is the status that the server
// sent: a reply that parses with status 3 comes back as a good Result holding 3. The server's name
// is for the log alone.
Result<int> StatusFromTable(const char* server, std::span<const KnownReply> table,
                            uint16_t procedure, std::string_view reply) {
  for (const KnownReply& known : table) {
    if (known.procedure == procedure) return known.parse(reply);
  }
  VORN_ERROR(Client, "GetStatus: %s procId %d is not defined", server, procedure);
  return Status(EPROTONOSUPPORT);
}

}  // namespace

// Programs are told apart first, so equal procedure numbers in two programs do not clash.
Result<int> GetStatus(uint16_t program, uint16_t procedure, std::string_view reply) {
  switch (program) {
    case CldbProgramId:
      return StatusFromTable("CldbServer", kCldbReplies, procedure, reply);
    case CldbS3ServerProgramId:
      return StatusFromTable("CldbS3Server", kObjectStoreReplies, procedure, reply);
    case PolicyServerProgramId:
      return StatusFromTable("PolicyServer", kPolicyReplies, procedure, reply);
    default:
      VORN_ERROR(Client, "GetStatus: progId %d is not defined", program);
      return Status(EPROTONOSUPPORT);
  }
}

int GetRpcStatus(const RpcMessage& reply) {
  // Fields are written in the order of their numbers, so the status comes first or not at all.
  constexpr uint32_t kStatusTag = 1 << 3;
  // The partial form does not insist on required fields that are unset.
  const std::string bytes = reply.SerializePartialAsString();
  google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  uint32_t status = 0;
  // The tag is field number 1 with wire type 0, a varint, so the bytes 08 03 give 3. An empty
  // message gives tag 0 and so status 0. A negative status is a ten-byte varint, of which
  // ReadVarint32 keeps the low 32 bits, and the cast restores the sign.
  return input.ReadTag() == kStatusTag && input.ReadVarint32(&status) ? static_cast<int>(status)
                                                                      : 0;
}

}  // namespace vorn::fs
