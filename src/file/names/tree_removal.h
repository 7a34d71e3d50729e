#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "file/names/directory_pages.h"

namespace vorn::fs {

// One removal of a tree, depth first. Only the top is looked up by name; below it the walk goes by
// the file ids that the listings gave, so no link can lead it out of the tree. The directories
// under way are kept on the heap, because a tree may be deeper than a fiber's stack allows.
class TreeRemoval {
 public:
  enum class Mode {
    kWhole,    // Lists each directory whole, and stops at the first failure.
    kBatched,  // Lists page by page, and goes on after a failure.
  };

  TreeRemoval(VorClient& client, Mode mode) : client_(client), mode_(mode) {}

  Status Run(const Fid& parent, std::optional<std::string_view> name);

 private:
  struct Entry {
    std::string name;
    Fid fid;
    bool is_directory = false;
  };

  // A directory that is being emptied.
  struct Level {
    std::string_view printed_name() const { return name ? std::string_view(*name) : ""; }

    Fid parent;
    std::optional<std::string> name;  // Without one, the directory itself stays.
    Fid dir = {};
    std::deque<Entry> entries = {};  // Listed, and not yet removed.
    bool listed_all = false;
    std::unique_ptr<DirectoryPages> pages = {};
  };

  Level& Enter(Level level);
  Status LookUp(Level& top);
  void ForgetTop(Level& top);
  bool IsSymlink(const Fid& fid);

  Status ListMore(Level& level);
  Status ListWhole(Level& level);
  Status ListPage(Level& level);

  // Each returns the result of the whole removal, once there is one.
  std::optional<Status> Step();
  std::optional<Status> RemoveNextEntry(Level& level);
  std::optional<Status> ListingFailed(Status failure);
  std::optional<Status> Leave(Status result);
  std::optional<Status> EntryEnded(std::string_view name, Status result);

  VorClient& client_;
  const Mode mode_;
  std::deque<Level> levels_;  // The top first.
  Status first_failure_;
};

}  // namespace vorn::fs
