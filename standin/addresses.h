#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/catalog.h"

namespace vorn::fs {
class GatewayInfo;
class IPPort;
class Server;
}  // namespace vorn::fs

// The forms in which replies say where something listens.
namespace vorn::standin {

void DescribeServer(const ServerRecord& server, bool with_gateway, fs::Server* message);
void DescribeGateway(const GatewayRecord& gateway, fs::GatewayInfo* message);
void DescribePort(const std::vector<std::string>& addresses, uint16_t port, fs::IPPort* message);

}  // namespace vorn::standin
