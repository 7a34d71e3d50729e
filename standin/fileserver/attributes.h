#pragma once

#include "base/status.h"
#include "standin/credentials.h"
#include "standin/fileserver/file_options.h"

namespace vorn::fs {

class AttrMsg;
class SetattrMsg;
enum FileType : int;

}  // namespace vorn::fs

// The rules by which attributes come into being and change.
namespace vorn::standin::fileserver {

class Store;
struct FileState;

// A directory that belongs to user 0 and that anyone may write.
fs::AttrMsg VolumeRootAttributes(const FileOptions& options);

// What `who` gets who makes a file of `type` in a directory with the attributes `parent`.
fs::Result<fs::AttrMsg> NewAttributes(fs::FileType type, const fs::AttrMsg& parent,
                                      const fs::SetattrMsg& wanted, const Credentials& who);

// Makes a change to a locked file, whole or not at all. `check_owner` is as for CheckWritable.
fs::Status ChangeAttributes(Store& store, FileState& state, const fs::SetattrMsg& change,
                            const Credentials& who, bool check_owner);

}  // namespace vorn::standin::fileserver
