#pragma once

#include <atomic>
#include <cstdint>

namespace vorn::fs {

// What a client has learnt that its file servers lack. Thread-safe; a race only delays a switch.
class ServerFeatures {
 public:
  static constexpr uint16_t kNewerRead = 122;
  static constexpr uint16_t kNewerWrite = 123;
  static constexpr uint16_t kNewerMkdir = 124;
  static constexpr uint16_t kNewerSetattr = 125;

  static bool IsNewerProcedure(uint16_t procedure) {
    return procedure >= kNewerRead && procedure <= kNewerSetattr;
  }

  // These take one of the four.
  bool IsEnabled(uint16_t newer) const { return IsData(newer) ? newRpcs_ : newAttrRpcs_; }
  void Disable(uint16_t newer) { (IsData(newer) ? newRpcs_ : newAttrRpcs_) = false; }

  static bool IsData(uint16_t procedure) {
    return procedure == kNewerRead || procedure == kNewerWrite;
  }

  // Once for each read and write. The 8193rd after a rejection gives the newer ones another chance,
  // since the servers may have been upgraded.
  void CheckIfNewRpcsEnabled() {
    if (!newRpcs_ && newRpcCheckCount_++ >= kChecksBeforeRetry) {
      newRpcCheckCount_ = 0;
      newRpcs_ = true;
    }
  }

  bool supports_rdma() const { return supportRdmaTransport_; }

  // RDMA that is switched off is tried again after an hour of monitor periods.
  void SetSupportRdmaTransport(bool on, int period_seconds) {
    retryRdmaRequestTimer_ = on ? 0 : kRdmaRetrySeconds / period_seconds;
    supportRdmaTransport_ = on;
  }

  void CountMonitorPeriod() {
    if (!supportRdmaTransport_ && --retryRdmaRequestTimer_ <= 0) supportRdmaTransport_ = true;
  }

 private:
  static constexpr int kChecksBeforeRetry = 8192;
  static constexpr int kRdmaRetrySeconds = 3600;

  std::atomic<bool> newRpcs_ = true;
  std::atomic<bool> newAttrRpcs_ = true;
  std::atomic<int> newRpcCheckCount_ = 0;
  std::atomic<bool> supportRdmaTransport_ = true;
  std::atomic<int> retryRdmaRequestTimer_ = 0;
};

}  // namespace vorn::fs
