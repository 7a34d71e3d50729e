#pragma once

// A work queue for a program that transfers many files to or from a tier: producers add the files'
// primary ids, workers take batches of up to four ids of one container, and a printer shows the
// progress once a second. Any thread; getNextBatch and Print wait.

#include <cstdio>
#include <memory>
#include <vector>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

struct TierQueueStats {
  int completed = 0;
  int added = 0;
  int pending = 0;  // Not yet handed out.
  bool done = false;
};

class VORN_EXPORT TierTransferQueue {
 public:
  static constexpr size_t kBatchSize = 4;

  TierTransferQueue();
  ~TierTransferQueue();
  TierTransferQueue(const TierTransferQueue&) = delete;
  TierTransferQueue& operator=(const TierTransferQueue&) = delete;

  // `last_batch` announces that no more ids come; `done` tells the printer to stop.
  void newPendingFids(const std::vector<Fid>& fids, bool last_batch, bool done);

  // The next batch, in the order of adding; empty once the last batch was announced and taken.
  std::vector<Fid> getNextBatch();

  void newCompletedFidCount(int count);
  TierQueueStats getFileTransferStats() const;

  // Prints "%d completed/%d queued/%d total" once a second while ids have been added, until a pass
  // that sees `done`. "Queued" counts the ids handed out and not yet reported complete.
  void printerThread(FILE* out = stdout);

  // For a thread of the host: `queue` is a TierTransferQueue, printing to standard output.
  static void* printerThreadStatic(void* queue);

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

}  // namespace vorn::fs
