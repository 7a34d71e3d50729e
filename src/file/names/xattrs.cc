/*
 * Turns calls on a file's extended attributes into requests to the file server and waits for the
 * reply. Set, get and remove first run the name through CheckName, then hand the security-policy
 * attribute to FilePolicies; other names become a protobuf request that carries the file id and
 * credentials and goes out through client_.Call. Listing has no name, so it goes straight to the
 * request. The methods share nothing but the client reference, so no call depends on an earlier
 * one. The status of the call is logged and returned unchanged.
 */
#include "file/names/xattrs.h"

#include <string>
#include <utility>

#include "base/strings.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/names/file_policies.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

// The prefix is compared whole and in this exact case, without its dot: "user.note" matches
// "user", while "User.note" and "users.note" match nothing and are refused.
constexpr std::pair<std::string_view, XAttrNameType> kNamespaces[] = {
    {"raw", XAttrNameType::kRaw},           {"user", XAttrNameType::kUser},
    {"system", XAttrNameType::kSystem},     {"trusted", XAttrNameType::kTrusted},
    {"security", XAttrNameType::kSecurity},
};

// Folds the name types into a yes or no, so that callers can leave through VORN_TRY. The reason
// for a refusal has been logged by GetXAttrNameType by then.
Status CheckName(std::string_view name) {
  return GetXAttrNameType(name) == XAttrNameType::kRefused ? Status(EINVAL) : Status::Ok();
}

}  // namespace

XAttrNameType GetXAttrNameType(std::string_view name) {
  // This name has no dot, so it has to be accepted before the split; further down it would be
  // refused as lacking a prefix.
  if (name == kAceXAttrName) return XAttrNameType::kAce;
  if (const auto parts = SplitOnce(name, '.')) {
    // "user." is refused here, before the prefix is looked up. An unknown prefix such as "foo.bar"
    // falls out of the loop and gets the same message as a name with no dot.
    if (parts->second.empty()) {
      VORN_ERROR(Client, "XAttr name cannot be empty");
      return XAttrNameType::kRefused;
    }
    for (const auto& [prefix, type] : kNamespaces) {
      if (parts->first == prefix) return type;
    }
  }
  VORN_ERROR(Client, "An XAttr name must be prefixed with user/trusted, followed by a '.'");
  return XAttrNameType::kRefused;
}

bool IsSecurityPolicyOp(std::string_view name) {
  // The name is read from the default instance of a protobuf message, so it is set in the .proto
  // definition and not in this code.
  return name == FSDefaults::default_instance().securitypolicyxattrname();
}

Status XAttrs::SetXAttr(const Fid& fid, std::string_view name, std::string_view value,
                        std::optional<Fid> hint_ace) {
  // The call-back entries for set, get and list write their own enter line, so it is left out here
  // when the call comes through them.
  if (!InCallbackForm()) VORN_DEBUG(Client, "SetXAttr: enter ");
  VORN_TRY(CheckName(name));
  // This comes after CheckName, so the policy attribute's own name must also carry an accepted
  // prefix. On this path `hint_ace` is not used.
  if (IsSecurityPolicyOp(name)) return FilePolicies(client_).SetSecurityPolicy(fid, value);

  SetXAttrRequest request;
  fid.CopyTo(request.mutable_node());
  request.mutable_name()->assign(name);
  request.mutable_value()->assign(value);
  VORN_ADD_CREDENTIALS(client_, request, "SetXAttr: AddCreds err %s(%lld) for fid: %llu.%llu.%llu",
                       fid);
  if (hint_ace) {
    VORN_DEBUG(Client, "SetXAttr: Fid %llu.%llu.%llu, Adding hintAceFid: %llu.%llu.%llu", fid,
               *hint_ace);
    hint_ace->CopyTo(request.mutable_hintace());
  }
  SetXAttrResponse reply;
  // Set and remove mark their request with is_update; get and list leave that option at its
  // default.
  const Status status = client_.Call(
      SetXAttrProc, fid, request, &reply,
      {.label = "SetXAttrProc",
       .line = VORN_REQUEST_LINE("SetXAttrProc fid %llu.%llu.%llu name %s ", fid, name),
       .is_update = true});
  if (!status.ok()) {
    VORN_DEBUG(Client, "SetXAttr failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  }
  VORN_DEBUG(Client, "SetXAttr: exit %lld", status.code());
  return status;
}

Status XAttrs::GetXAttr(const Fid& fid, std::string_view name, GetXAttrResponse* reply,
                        std::optional<int> position) {
  if (!InCallbackForm()) VORN_DEBUG(Client, "GetXAttr: enter ");
  VORN_TRY(CheckName(name));
  GetXAttrResponse unwanted;
  // Both the policy path and the plain request write through `reply`, so a null one is replaced
  // before the two part. `unwanted` lives until the function returns, which covers either call.
  if (reply == nullptr) reply = &unwanted;
  if (IsSecurityPolicyOp(name)) return FilePolicies(client_).GetSecurityPolicyNames(fid, reply);

  GetXAttrRequest request;
  fid.CopyTo(request.mutable_node());
  request.mutable_name()->assign(name);
  VORN_ADD_CREDENTIALS(client_, request, "GetXAttrAsync: AddCreds err %s(%lld) fid %llu.%llu.%llu",
                       fid);
  const Status status =
      client_.Call(GetXAttrProc, fid, request, reply,
                   {.label = "GetXAttrProc",
                    .line = VORN_REQUEST_LINE("GetXAttrProc fid %llu.%llu.%llu name %s", fid, name),
                    .position = position});
  if (!status.ok()) {
    VORN_DEBUG(Client, "GetXAttr failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  }
  VORN_DEBUG(Client, "GetXAttr: exit %lld", status.code());
  return status;
}

Status XAttrs::RemoveXAttr(const Fid& fid, std::string_view name) {
  VORN_DEBUG(Client, "RemoveXAttr: enter ");
  VORN_TRY(CheckName(name));
  // Removal of the policy attribute goes through the same FilePolicies call as setting it, and no
  // RemoveXAttrRequest is built.
  if (IsSecurityPolicyOp(name)) return FilePolicies(client_).SetSecurityPolicy(fid, "");

  RemoveXAttrRequest request;
  fid.CopyTo(request.mutable_node());
  request.mutable_name()->assign(name);
  VORN_ADD_CREDENTIALS(client_, request,
                       "RemoveXAttr: AddCreds err %s(%lld) for fid: %llu.%llu.%llu", fid);
  RemoveXAttrResponse reply;
  const Status status = client_.Call(
      RemoveXAttrProc, fid, request, &reply,
      {.label = "RemoveXAttrProc",
       .line = VORN_REQUEST_LINE("RemoveXAttrProc fid %llu.%llu.%llu name %s", fid, name),
       .is_update = true});
  if (!status.ok()) {
    VORN_DEBUG(Client, "RemoveXAttr failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  }
  VORN_DEBUG(Client, "RemoveXAttr: exit %lld", status.code());
  return status;
}

Status XAttrs::ListXAttr(const Fid& fid, ListXAttrResponse* reply) {
  if (!InCallbackForm()) VORN_DEBUG(Client, "ListXAttr: enter ");
  ListXAttrRequest request;
  fid.CopyTo(request.mutable_node());
  VORN_ADD_CREDENTIALS(client_, request, "ListXAttrAsync: AddCreds err %s(%lld) fid %llu.%llu.%llu",
                       fid);
  ListXAttrResponse unwanted;
  const Status status =
      client_.Call(ListXAttrProc, fid, request, reply != nullptr ? reply : &unwanted,
                   {.label = "ListXAttrProc",
                    .line = VORN_REQUEST_LINE("ListXAttrProc fid %llu.%llu.%llu", fid)});
  // The two branches differ just in the text of the log line; the status reaches the caller in
  // either form.
  if (!status.ok() && InCallbackForm()) {
    VORN_DEBUG(Client, "ListXAttrAsync failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  } else if (!status.ok()) {
    VORN_DEBUG(Client, "ListXAttr failed, error %s(%lld), Fid %llu.%llu.%llu", status, fid);
  }
  VORN_DEBUG(Client, "ListXAttr: exit %lld", status.code());
  return status;
}

}  // namespace vorn::fs
