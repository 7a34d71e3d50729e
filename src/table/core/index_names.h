#pragma once

#include <string>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {

class VorClient;

// The name of the index `index` of the table `primary`, as the table lists it for the calling
// user. ENOENT when it lists no such index, or one without a name.
Result<std::string> GetSiNameFromFids(VorClient& client, const Fid& primary, const Fid& index);

// The path of a file id as the doors give it: that of GetPathFromFid, and for an index table its
// primary table's path, ":" and the index's name. When the name cannot be had, the path ends in
// "????" and its failure is returned.
Status PathOfFid(VorClient& client, const Fid& fid, std::string* path);

}  // namespace vorn::fs
