#pragma once

#include <memory>

namespace vorn::fs {

class MessageReader;
class RpcSocket;

// A reader of the system's own frames. It checks each part as soon as that is complete, delivers
// good frames, rejects calls with an unusable ticket, and closes the socket for anything else.
std::unique_ptr<MessageReader> NewFrameReader(RpcSocket& socket);

}  // namespace vorn::fs
