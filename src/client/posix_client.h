#pragma once

#include "cldb/registration/posix_registration.h"
#include "client/attachments.h"

namespace vorn::fs {

// A client's standing as a node of its cluster.
class PosixClient : public ClientAttachment {
 public:
  explicit PosixClient(VorClient& client);

  PosixRegistration& registration() { return registration_; }
  void Shutdown() override { registration_.StopReferralMonitor(); }

 private:
  PosixRegistration registration_;
};

}  // namespace vorn::fs
