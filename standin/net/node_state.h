#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "standin/net/node.h"
#include "standin/net/session.h"
#include "standin/net/timer.h"

namespace vorn::standin {

// What the connections of one node share.
struct NodeState {
  const NodeOptions options;
  std::map<uint16_t, const Service*> services = {};  // Complete before the first request.
  SessionTable sessions = {};
  // Shared with the replies that come later, which may be sent after the node has gone.
  std::shared_ptr<Timer> timer = std::make_shared<Timer>();
  std::atomic<bool> silent = false;
  std::atomic<size_t> refused_frames = 0;
};

}  // namespace vorn::standin
