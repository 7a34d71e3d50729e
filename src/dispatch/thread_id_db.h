#pragma once

#include <cstdint>

#include "dispatch/cpu_qid.h"
#include "vorn/export.h"

namespace vorn::fs {

// A table in memory that the process shares with the file server on its node, through which the
// server learns which threads serve the dispatch queues. The host that creates the memory hands the
// table over; the library makes none and writes nowhere until then.
struct ThreadIdTable {
  int32_t value;                  // What the host gave ThreadIdDBInit.
  int32_t serverPid;              // The file server's process id, 0 until it is set.
  int32_t threadIds[kNumQueues];  // By queue, the serving thread's id; 0 while none serves it.
};

// Registers `table`, which must stay mapped for the life of the process, stores `value` in it and
// fills in the threads that serve queues so far; later ones are added as they start. Any thread.
VORN_EXPORT void ThreadIdDBInit(void* table, int value);

// Requires a registered table.
VORN_EXPORT void ThreadIdDBSetYfsPID(int pid);

// Called by the thread that has just begun to serve `qid`.
void RecordQueueThread(CpuQid qid);

}  // namespace vorn::fs
