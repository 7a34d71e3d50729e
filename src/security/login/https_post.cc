#include "security/login/https_post.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <new>

#include "security/security_log.h"

namespace vorn::fs {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTimeoutSeconds = 120;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// libcurl is set up once and never torn down, because the host may be using it too.
CurlHandle NewHandle() {
  static const CURLcode set_up = curl_global_init(CURL_GLOBAL_ALL);
  return CurlHandle(set_up == CURLE_OK ? curl_easy_init() : nullptr, curl_easy_cleanup);
}

// A short count makes libcurl give the transfer up.
size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* reply) {
  try {
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
  } catch (const std::bad_alloc&) {
    std::puts("not enough memory (realloc returned NULL)");
    return 0;
  }
}

CURLcode Perform(const HttpsRequest& request, std::string* reply) {
  const CurlHandle handle = NewHandle();
  if (!handle) return CURLE_FAILED_INIT;

  CURLcode result = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (result == CURLE_OK) result = curl_easy_setopt(handle.get(), option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, request.body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set(CURLOPT_USERAGENT, "libcurl-agent/1.0");
  set(CURLOPT_NOPROXY, "*");

  set(CURLOPT_CAINFO, request.trust_store.c_str());
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // Not the system's authorities as well.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);

  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  set(CURLOPT_TIMEOUT, kTimeoutSeconds);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, request.verbose ? 1L : 0L);
  set(CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
  set(CURLOPT_WRITEDATA, reply);
  return result == CURLE_OK ? curl_easy_perform(handle.get()) : result;
}

}  // namespace

std::optional<std::string> HttpsPost(const HttpsRequest& request) {
  std::string reply;
  const CURLcode result = Perform(request, &reply);
  if (result == CURLE_OK) return reply;
  SecurityError("HTTP(s) Request failed with CLDB %s", curl_easy_strerror(result));
  return std::nullopt;
}

}  // namespace vorn::fs
