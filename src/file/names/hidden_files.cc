/*
 * Plain-function entry points that turn message pointers into file ids, pass the work to a Renames
 * made for that one call, and return its status as an integer code.
 */
#include "vorn/hidden_files.h"

#include "base/strings.h"
#include "file/names/fid_output.h"
#include "file/names/renames.h"

namespace vorn::fs {

bool usePhantomFilesDir = false;
const char* const g_phantomFilesDirName = ".vorn_phantom_files_dir";

int GetPhantomFilesDirFid(VorClient* client, const FidMsg* in_volume, FidMsg* dir) {
  if (in_volume == nullptr) return EINVAL;
  return Renames(*client).GetPhantomFilesDirFid(Fid::From(*in_volume), FidOutput(dir)).code();
}

int MakeHidden(VorClient* client, const FidMsg* parent, const char* name) {
  if (parent == nullptr) return EINVAL;
  return Renames(*client).MakeHidden(Fid::From(*parent), ViewOf(name)).code();
}

// Both ids are tested before either is read, because the conversion dereferences them.
// `new_parent` is an output, so it goes on untested.
int MakeHidden(VorClient* client, const FidMsg* parent, const FidMsg* file, const char* name,
               FidMsg* new_parent) {
  if (parent == nullptr || file == nullptr) return EINVAL;
  return Renames(*client)
      .MakeHidden(Fid::From(*parent), Fid::From(*file), ViewOf(name), FidOutput(new_parent))
      .code();
}

}  // namespace vorn::fs
