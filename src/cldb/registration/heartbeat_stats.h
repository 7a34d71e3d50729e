#pragma once

namespace vorn::fs {

namespace cldb {
class FileServerHeartbeatStats;
}

// The time, and the traffic of RPC instance 0 since the previous call in this process. Waits for
// that instance's thread, which must be running.
void FillHeartbeatStats(cldb::FileServerHeartbeatStats* stats);

}  // namespace vorn::fs
