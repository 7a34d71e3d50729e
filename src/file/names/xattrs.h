#pragma once

#include <optional>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class GetXAttrResponse;
class ListXAttrResponse;
class VorClient;

// The attribute that holds a file's access-control entries.
inline constexpr std::string_view kAceXAttrName = "ace";

enum class XAttrNameType : char {
  kRefused = 0,
  kAce = 'A',
  kRaw = 'R',
  kUser = 'U',
  kSystem = 'S',
  kTrusted = 'T',
  kSecurity = 's',
};

// By the part before the first dot. Logs why a name is refused.
XAttrNameType GetXAttrNameType(std::string_view name);

// Whether this is the attribute whose value lists the file's security policies.
bool IsSecurityPolicyOp(std::string_view name);

// The extended attributes of a file id, as the current identity; every call waits. A refused name
// gives EINVAL without a request. A reply may be null.
class XAttrs {
 public:
  explicit XAttrs(VorClient& client) : client_(client) {}

  // `hint_ace` names stored access-control entries that the server may share.
  Status SetXAttr(const Fid& fid, std::string_view name, std::string_view value,
                  std::optional<Fid> hint_ace = {});

  // With `position` the server at that place in the container's list is asked, and no other.
  Status GetXAttr(const Fid& fid, std::string_view name, GetXAttrResponse* reply,
                  std::optional<int> position = {});

  Status RemoveXAttr(const Fid& fid, std::string_view name);
  Status ListXAttr(const Fid& fid, ListXAttrResponse* reply);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
