#pragma once

#include "base/fid.h"

namespace vorn::fs {

// Stands in, as an argument, for a host's output message, which may be null. If the callee stores a
// file id, the message has it at the end of the statement.
class FidOutput {
 public:
  explicit FidOutput(FidMsg* message) : message_(message) {}
  FidOutput(const FidOutput&) = delete;

  ~FidOutput() {
    if (message_ != nullptr && fid_ != Fid()) fid_.CopyTo(message_);
  }

  operator Fid*() && { return &fid_; }

 private:
  FidMsg* const message_;
  Fid fid_;
};

}  // namespace vorn::fs
