#pragma once

#include <functional>
#include <string>
#include <utility>

#include "base/fid.h"
#include "base/status.h"
#include "client/client_handle.h"
#include "vorn/file_attr.h"

namespace vorn::fs {

class ReaddirIter;

// One visited file; valid during the call-back.
struct DirEntryCtx {
  VorClient* client = nullptr;     // Serves `fid`, and may be another cluster's.
  const Fid* parentFid = nullptr;  // The directory being read; null for the start.
  Fid fid;
  const std::string& path;
  const VorClntFileAttr& attr;  // For a link that is followed, its target's.
  ReaddirIter* iter = nullptr;
};

struct ReaddirIterOptions {
  bool recursive = false;  // Otherwise only the start is visited.

  // Whether a symbolic link below the start stands for its target. If not, it is visited itself.
  bool follow_links = true;

  // Makes the walk's result that of the first entry that failed, and not that of the last entry.
  bool keep_first_failure = false;
};

// One walk through a tree, depth first, each entry before those below it. It runs on the caller's
// thread as the current identity. A failing call-back does not stop it, but setShouldAbort does,
// and so does a directory that cannot be read or a link that cannot be resolved.
class ReaddirIter {
 public:
  using Callback = std::function<Status(const DirEntryCtx& entry)>;

  ReaddirIter(Callback callback, const ReaddirIterOptions& options)
      : callback_(std::move(callback)), options_(options) {}

  // Looks `path` up, visits it, and walks below it. EINVAL for a path of 1,024 bytes
  // or more; an entry whose path is that long is skipped with ENAMETOOLONG.
  Status ForEachDirEntry(VorClient& client, const std::string& path);

  // Walks below a directory that the caller has looked up, without visiting it.
  Status ForEachDirEntry(VorClient& client, const Fid& dir, const std::string& path);

  // The walk ends with the result of the call-back that is running.
  void setShouldAbort(bool abort) { shouldAbort_ = abort; }

 private:
  // A file and the client of its cluster.
  struct Located {
    ClientHandle client;
    VorClntFileAttr attr;
    std::string path;  // As that client knows it.
  };

  static Result<Located> LookupFid(VorClient& client, const std::string& path);

  Status WalkBelow(const Located& dir, const std::string& path);
  Status VisitEntry(const Located& dir, const std::string& dir_path, VorClntFileAttr entry);
  Status Visit(const Located& file, const Fid* parent, const std::string& path);
  Status Note(Status result);
  Status EndWalk(Status failure);
  Status Outcome(Status last) const;

  bool stopped() const { return shouldAbort_ || ended_; }

  const Callback callback_;
  const ReaddirIterOptions options_;
  bool shouldAbort_ = false;
  bool ended_ = false;
  Status first_failure_;
};

}  // namespace vorn::fs
