#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "file/open/inode_plus.h"

namespace vorn::fs {

// The filling of one read-ahead window, between the hooks of the file's host. A failure stays in
// the pages, for the reader who gets there.
class RAWorker {
 public:
  // `pages` are the file's, allocated and waiting to be filled. Without `user` a read-ahead thread
  // fills them, as the opener. With one, an operation on the file's queue does.
  static void Queue(InodePlus& file, InodePlus::Pass pass, std::vector<Page*> pages,
                    const std::optional<Identity>& user);

 private:
  using Job = std::unique_ptr<RAWorker>;

  RAWorker(InodePlus& file, InodePlus::Pass pass, std::vector<Page*> pages, Identity user)
      : file_(file), pass_(std::move(pass)), pages_(std::move(pages)), user_(std::move(user)) {}

  // Has a read-ahead thread take the job's next step.
  static void Continue(Job job, void (*step)(Job));

  static void FillHere(Job job);

  // The steps of a job with a user.
  static void AskHost(Job job);
  static void ReadAheadInternalCb(void* job, int status);
  static void StartFill(Job job);
  static void Finish(Job job);

  void Fill();
  void CallHook(void (*hook)(void*)) const;

  InodePlus& file_;
  const InodePlus::Pass pass_;
  std::vector<Page*> pages_;  // Empty once they are filled.
  const Identity user_;
};

}  // namespace vorn::fs
