/*
 * Answers object-store puts on the loopback address with a made-up version id per row. The
 * constructor registers the put handler, then picks a port and builds the node over the service,
 * so the handler is in place before a request can arrive. All requests draw on one atomic counter,
 * so no two rows of one instance share an id.
 */
#include "standin/fileserver/local_index_service.h"

#include <cstdio>
#include <string>

#include "proto/common.pb.h"
#include "proto/dbserver.pb.h"
#include "proto/msicommon.pb.h"
#include "proto/msiserver.pb.h"
#include "standin/check.h"
#include "standin/net/socket.h"

namespace vorn::standin {
namespace {

constexpr char kLoopback[] = "127.0.0.1";

uint16_t FreePort() {
  for (uint16_t port = LocalIndexService::kFirstPort; port <= LocalIndexService::kLastPort;
       ++port) {
    if (Socket::Reserve({kLoopback, port}).ok()) return port;
  }
  Require(false, "find a free port for the local index service");
  return 0;
}

// Sixteen hex digits, padded with zeros, and the terminator fill the 17 bytes: 26 gives
// 000000000000001a. Equal lengths make the ids sort as text in counting order.
std::string VersionId(uint64_t number) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(number));
  return text;
}

}  // namespace

LocalIndexService::LocalIndexService(NodeOptions options) : service_(fs::MSIServerProgramId) {
  service_.Add(fs::MSIPutProc,
               [this](Call&, const fs::PutRequest& request, fs::PutResponse* reply) {
                 for (int row = 0; row < request.rows_size(); ++row) {
                   reply->add_rowstatus(0);
                   reply->add_msiresponses()->set_versionid(VersionId(++versions_));
                 }
                 return Status::Ok();
               });
  // Address and port replace whatever the caller put in these two options.
  options.addresses = {kLoopback};
  options.port = FreePort();
  node_ = std::make_unique<Node>(std::vector<const Service*>{&service_}, std::move(options));
}

LocalIndexService::~LocalIndexService() { node_.reset(); }

}  // namespace vorn::standin
