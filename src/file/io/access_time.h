#pragma once

#include "base/status.h"

namespace vorn::fs {

class Inode;

// What a read does about the file's access time, as the current identity: at most once in an hour,
// and only if the server wants it, an update is left with the idle flusher. Without one it is made
// at once, and only then can this fail.
Status CheckAndUpdateAtime(Inode& inode);

}  // namespace vorn::fs
