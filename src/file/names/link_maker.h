#pragma once

#include <string_view>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;
struct VorClntFileAttr;

// Makes hard and symbolic links, as the current identity; both calls wait. An output may be null,
// and is left alone if the reply lacks it.
class LinkMaker {
 public:
  explicit LinkMaker(VorClient& client) : client_(client) {}

  // `attr` gets the source's attributes. ENOSYS from a server that has no hard links.
  Status Link(const Fid& source, const Fid& target_dir, std::string_view link_name,
              VorClntFileAttr* attr = nullptr);

  Status createSymlink(const Fid& parent, std::string_view target, std::string_view link_name,
                       Fid* fid = nullptr, VorClntFileAttr* attr = nullptr);

 private:
  VorClient& client_;
};

}  // namespace vorn::fs
