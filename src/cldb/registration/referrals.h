#pragma once

// The outside NFS servers to which an NFS server that is built on this library refers its clients.

#include <google/protobuf/repeated_ptr_field.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "dispatch/periodic_thread.h"

namespace vorn::fs {

namespace cldb {
class ExternalNfsServer;
class GetNfsExportsResponse;
}  // namespace cldb

// Hands the list to the host's two call-backs and keeps it for the monitor. Does nothing unless
// both are set.
void UpdateReferrals(const google::protobuf::RepeatedPtrField<cldb::ExternalNfsServer>& servers);

// Every ten minutes, has the installation's program write the exports of the referrals to a report,
// which the next heartbeat takes along. At most one monitor runs in a process.
class ReferralMonitor {
 public:
  ~ReferralMonitor() { Stop(); }

  // Does nothing while this monitor or another one runs. A failure is only logged.
  void Start(uint64_t node_id);
  void Stop();

  // Reads the report and deletes it. Its status is -1 if it cannot be read, or is not a regular
  // file of this process's user.
  std::optional<cldb::GetNfsExportsResponse> TakeReport() const;

 private:
  std::string ReportPath() const;
  void FetchExports() const;

  std::atomic<uint64_t> node_id_ = 0;
  std::atomic<bool> running_ = false;
  std::optional<PeriodicThread> thread_;
};

}  // namespace vorn::fs
