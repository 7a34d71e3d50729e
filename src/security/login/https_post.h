#pragma once

#include <optional>
#include <string>

namespace vorn::fs {

struct HttpsRequest {
  std::string url;
  std::string body;
  std::string trust_store;  // PEM file of the only authorities that may vouch for the server.
  bool verbose = false;
};

// Posts directly, never through a proxy, and blocks until the reply's body is there. Nothing, with
// the reason on standard error, if the transfer fails or the status is 400 or above.
std::optional<std::string> HttpsPost(const HttpsRequest& request);

}  // namespace vorn::fs
