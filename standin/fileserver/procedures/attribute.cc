// Reading and changing attributes, and asking for rights.

#include "proto/fileserver.pb.h"
#include "standin/fileserver/attributes.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

// The id may name the file or one of its chunks. The part carries which one it was, so that the
// attributes are described from that chunk's side.
Status Getattr(Context& context, const fs::GetattrRequest& request, fs::GetattrResponse* reply) {
  VORN_ASSIGN(const Part part, context.FindPart(request.node()));
  VORN_ASSIGN(const File::Locked state, part.Lock());
  state->Describe(part.chunk, reply->mutable_attr());
  return Status::Ok();
}

Status Setattr(Context& context, const fs::SetattrRequest& request, fs::SetattrResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.node()));
  const File::Locked state = file->Lock();
  // A request without the field counts as one that asks for the owner check; it has to say false
  // to go without.
  const bool check_owner = !request.has_owneraccesscheck() || request.owneraccesscheck();
  const Status status =
      ChangeAttributes(context.store, *state, request.sattr(), context.who, check_owner);
  // Described before the status is returned, so a refused change also fills in the attributes as
  // they stand under the lock.
  state->Describe(reply->mutable_attr());
  return status;
}

Status UpdateAtime(Context& context, const fs::SetattrRequest& request,
                   fs::SetattrResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.node()));
  const File::Locked state = file->Lock();
  // The right to read is enough here, since reading is what moves the access time; no ownership is
  // asked for.
  VORN_TRY(CheckAccess(state->attr, context.who, kMayRead));
  *state->attr.mutable_atime() = Now();
  state->attr.set_atimeupdateneeded(false);
  state->Describe(reply->mutable_attr());
  return Status::Ok();
}

Status Permission(Context& context, const fs::PermissionRequest& request,
                  fs::PermissionResponse* reply) {
  struct Right {
    uint32_t right;
    uint32_t access_bits;
  };
  // One right of the mode stands for several access bits, which are granted or withheld together.
  static constexpr Right kRights[] = {
      {kMayRead, fs::AccessRead},
      {kMayWrite, fs::AccessModify | fs::AccessExtend | fs::AccessDelete},
      {kMayExecute, fs::AccessExecute | fs::AccessLookup},
  };

  VORN_ASSIGN(const FilePtr file, context.Find(request.fid()));
  // The checks below use this copy, so the answer agrees with the attributes sent along.
  file->Describe(reply->mutable_attr());
  uint32_t granted = 0;
  for (const auto& [right, access_bits] : kRights) {
    // A read-only file loses the write bits whatever its mode says, while reading and executing
    // are still judged by the mode.
    if (right == kMayWrite && context.IsReadOnly(file->fid)) continue;
    if (CheckAccess(reply->attr(), context.who, right).ok()) granted |= access_bits;
  }
  // A right that is missing is no error: a caller who may only read and asks for AccessRead and
  // AccessModify gets OK with AccessRead alone. Bits that were granted but not asked for are left
  // out.
  reply->set_accessbitsout(granted & request.accessbitsin());
  return Status::Ok();
}

// The record is kept nowhere but in the request log.
Status ExternalAudit(Context& context, const fs::ExternalAuditRequest& request,
                     fs::ExternalAuditResponse*) {
  // Looked up only for its error, which comes before EINVAL for a bad record.
  VORN_TRY(context.Find(request.fid()));
  const bool valid = request.proctype() == fs::SetAttrAuditProc && request.has_setattraudit();
  return valid ? Status::Ok() : Status(EINVAL);
}

}  // namespace

void AddAttributeProcedures(Procedures& procedures) {
  procedures.Add(fs::GetattrProc, Kind::kQuery, Getattr);
  procedures.Add(fs::SetattrProc, Kind::kUpdate, Setattr);
  procedures.Add(fs::SetattrSUProc, Kind::kUpdate, Setattr);
  procedures.Add(fs::UpdateAtimeProc, Kind::kUpdate, UpdateAtime);
  procedures.Add(fs::PermissionProc, Kind::kQuery, Permission);
  procedures.Add(fs::ExternalAuditProc, Kind::kAtMaster, ExternalAudit);
}

}  // namespace vorn::standin::fileserver
