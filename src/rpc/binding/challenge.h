#pragma once

#include <cstdint>

namespace vorn::fs {

class RpcConnection;

bool IsChallenge(uint16_t program, uint16_t procedure);

// Shows our ticket to the peer of a secure binding and asks for the session key. A good answer
// connects the binding; any other closes its authenticating connections. RPC thread only.
void StartAuthentication(RpcConnection& connection);

}  // namespace vorn::fs
