#include "table/core/fan_out.h"

#include <memory>

#include "file/io/write/write_queue.h"

namespace vorn::fs {

void RunAllOnWriteQueue(std::vector<Task> jobs) {
  if (jobs.empty()) return;
  WriteQueue& queue = WriteQueue::Get();
  std::vector<std::shared_ptr<const AsyncReqBuffer>> scheduled;
  scheduled.reserve(jobs.size());
  for (Task& job : jobs) scheduled.push_back(queue.ScheduleAsyncRequest(std::move(job)));
  // The last one queued is waited for first; by then most of the others are done too.
  for (auto it = scheduled.rbegin(); it != scheduled.rend(); ++it) (*it)->WaitOnCompletion();
}

}  // namespace vorn::fs
