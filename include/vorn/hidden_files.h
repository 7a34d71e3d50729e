#pragma once

// For a host that must keep a removed file reachable while it is still open: the file moves to a
// hidden name. These calls block, act as the calling thread's user, and return 0 or an error code.

#include "vorn/export.h"

namespace vorn::fs {

class FidMsg;
class VorClient;

// Has hidden files collected in one directory of each volume. A host may set it before it hides
// one.
VORN_EXPORT extern bool usePhantomFilesDir;

// The name of that directory, in the volume's root.
VORN_EXPORT extern const char* const g_phantomFilesDirName;

// Finds the directory, or makes it. ENOTSUP unless it is in use. EEXIST, with `dir` set, if another
// client made it at the same moment.
VORN_EXPORT int GetPhantomFilesDirFid(VorClient* client, const FidMsg* in_volume, FidMsg* dir);

// Renames "name" to ".fusename" within its directory.
VORN_EXPORT int MakeHidden(VorClient* client, const FidMsg* parent, const char* name);

// Renames it to ".fusename.INODE.UNIQUIFIER", in the directory above or, failing that, in its own.
// `new_parent` gets the one that was chosen.
VORN_EXPORT int MakeHidden(VorClient* client, const FidMsg* parent, const FidMsg* file,
                           const char* name, FidMsg* new_parent);

}  // namespace vorn::fs
