// Extended attributes. Access-control entries are stored as one of them, but not enforced.

#include <linux/limits.h>

#include <string_view>

#include "proto/fileserver.pb.h"
#include "standin/fileserver/procedures/procedures.h"

namespace vorn::standin::fileserver {
namespace {

// Has no prefix, so CheckXAttrName lets it through by itself. Its value must parse, its absence
// has its own error, and it is not listed.
constexpr std::string_view kAceName = "ace";
constexpr std::string_view kUserPrefix = "user.";

Status CheckXAttrName(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {kUserPrefix, "raw.", "system.", "trusted.",
                                                   "security."};
  if (name == kAceName) return Status::Ok();
  if (name.size() > XATTR_NAME_MAX) return Status(ERANGE);
  for (const std::string_view prefix : kPrefixes) {
    // Something must follow the prefix: "user.a" passes, while "user." and "usera" give EINVAL.
    if (name.starts_with(prefix) && name != prefix) return Status::Ok();
  }
  return Status(EINVAL);
}

// The mode bits govern a user's attributes. Anyone may read the others, and the owner change them.
Status CheckXAttrAccess(const Context& context, const FileState& state, std::string_view name,
                        uint32_t right) {
  // The name comes first, so a malformed one gives its own error whatever rights the caller has.
  VORN_TRY(CheckXAttrName(name));
  if (name.starts_with(kUserPrefix)) return CheckAccess(state.attr, context.who, right);
  // This branch also covers the access-control entries: they can be read by anyone and changed by
  // the owner.
  return right == kMayRead ? Status::Ok() : CheckOwner(state.attr, context.who);
}

// Shared by GetXAttr and RemoveXAttr, so that both report a missing attribute alike.
Status Missing(std::string_view name) { return Status(name == kAceName ? ENOENT : ENODATA); }

Status SetXAttr(Context& context, const fs::SetXAttrRequest& request, fs::SetXAttrResponse*) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.node()));
  const File::Locked state = file->Lock();
  VORN_TRY(CheckXAttrAccess(context, *state, request.name(), kMayWrite));
  if (request.value().size() > XATTR_SIZE_MAX) return Status(E2BIG);
  // Parsed only as a test. The message is thrown away and the bytes are stored as they came, so
  // GetXAttr returns exactly what was set.
  if (request.name() == kAceName && !fs::FileACEs().ParseFromString(request.value())) {
    return Status(EINVAL);
  }
  // Makes the attribute or replaces its value; the caller is not told which.
  state->xattrs[request.name()] = request.value();
  state->MarkChanged();
  return Status::Ok();
}

Status GetXAttr(Context& context, const fs::GetXAttrRequest& request, fs::GetXAttrResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.node()));
  const File::Locked state = file->Lock();
  // Checked before the lookup, so a caller without the right gets the access error whether or not
  // the attribute exists.
  VORN_TRY(CheckXAttrAccess(context, *state, request.name(), kMayRead));
  const auto found = state->xattrs.find(request.name());
  if (found == state->xattrs.end()) return Missing(request.name());
  reply->set_value(found->second);
  return Status::Ok();
}

Status ListXAttr(Context& context, const fs::ListXAttrRequest& request,
                 fs::ListXAttrResponse* reply) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.node()));
  const File::Locked state = file->Lock();
  for (const auto& [name, value] : state->xattrs) {
    if (name != kAceName) reply->add_xattrnames(name);
  }
  // The policy is kept in the file's attributes and not in `xattrs`, so its name has to be added
  // here. The name is the default value of a field in FSDefaults.
  if (state->attr.compositepolicyid() != 0) {
    reply->add_xattrnames(fs::FSDefaults().securitypolicyxattrname());
  }
  return Status::Ok();
}

Status RemoveXAttr(Context& context, const fs::RemoveXAttrRequest& request,
                   fs::RemoveXAttrResponse*) {
  VORN_ASSIGN(const FilePtr file, context.Find(request.node()));
  const File::Locked state = file->Lock();
  VORN_TRY(CheckXAttrAccess(context, *state, request.name(), kMayWrite));
  // Removing nothing is an error and leaves the file unmarked.
  if (state->xattrs.erase(request.name()) == 0) return Missing(request.name());
  state->MarkChanged();
  return Status::Ok();
}

}  // namespace

void AddXAttrProcedures(Procedures& procedures) {
  // Setting and removing touch one file under its own lock and no directory entries, so they are
  // plain updates and not tree updates.
  procedures.Add(fs::SetXAttrProc, Kind::kUpdate, SetXAttr);
  procedures.Add(fs::GetXAttrProc, Kind::kQuery, GetXAttr);
  procedures.Add(fs::ListXAttrProc, Kind::kQuery, ListXAttr);
  procedures.Add(fs::RemoveXAttrProc, Kind::kUpdate, RemoveXAttr);
}

}  // namespace vorn::standin::fileserver
