#pragma once

#include <memory>

namespace vorn::fs {

class MessageReader;
class RpcSocket;

// A reader of ONC RPC calls in record marking. A program gets the first 1,536 bytes of a record,
// header included, as the body; only an NFSv3 write may go on, and the rest is its payload.
std::unique_ptr<MessageReader> NewOncReader(RpcSocket& socket);

}  // namespace vorn::fs
