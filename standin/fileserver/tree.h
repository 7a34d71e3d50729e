#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/status.h"
#include "standin/credentials.h"
#include "standin/fileserver/store.h"

namespace vorn::standin::fileserver {

// EINVAL or ENAMETOOLONG for a text that cannot be one component of a path.
fs::Status CheckName(std::string_view name);

inline bool IsDot(std::string_view name) { return name == "." || name == ".."; }

// The names of the files: who is in which directory. Callers hold mutex(), shared to look and alone
// to change, and no file's lock. Data and attributes are read and written without it.
class Tree {
 public:
  explicit Tree(Store& store) : store_(store) {}

  std::shared_mutex& mutex() { return mutex_; }

  // What `name` leads to, or null. Beside its entries a directory has "." and "..", and the root of
  // a volume its snapshot directory.
  FilePtr Child(const FilePtr& directory, std::string_view name);

  // Child, for someone who needs the right to search. ENOENT when there is none.
  fs::Result<FilePtr> Search(const FilePtr& directory, std::string_view name,
                             const Credentials& who);

  // The directory above: for the root of a volume the one it is mounted in, or else itself.
  FilePtr Parent(const FilePtr& file);

  // Whether `file` is `directory` or lies below it in the same volume.
  bool IsWithin(const FilePtr& file, const File& directory);

  // From the root of the volume, with a slash before each name. ENOENT for a file without a name.
  fs::Result<std::string> PathOf(FilePtr file);

  // Gives `file` a further name, which must be free.
  void Link(File& directory, const std::string& name, File& file);

  // Takes a name from `file`. With its last name the file goes, and a volume mounted on it is
  // mounted no longer.
  void Unlink(File& directory, const std::string& name, File& file);

  // Notes in the catalog that a volume is mounted on `link`.
  void RecordMount(uint32_t volume_id, const File& link, const std::string& path);

 private:
  // Takes the directory's and the file's attributes along when a name comes (1) or goes (-1).
  static void Recount(File& directory, File& file, int step);

  void ForgetMount(const File& link);

  Store& store_;
  std::shared_mutex mutex_;
};

}  // namespace vorn::standin::fileserver
