#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "client/request_options.h"

namespace vorn::fs {

class ReaddirRequest;
class ReaddirResponse;
class VorClient;

// Reads one directory page after page, each from the last entry of the one before.
class DirectoryPages {
 public:
  static constexpr uint32_t kDefaultEntries = 16384;
  static constexpr uint32_t kFirstPageLimit = 65536;

  // The request starts as one for a plain first page.
  DirectoryPages(VorClient& client, const Fid& dir, uint64_t cookie = 0);
  ~DirectoryPages();

  // Everything but the cookie is the caller's to change between pages.
  ReaddirRequest& request() { return *request_; }

  // Waits. EIO once a few pages in a row have neither ended the directory nor moved on in it.
  Status ReadNext(RequestLine line);

  const ReaddirResponse& page() const { return *page_; }

 private:
  VorClient& client_;
  const Fid dir_;
  uint64_t cookie_;
  int idle_pages_ = 0;
  const std::unique_ptr<ReaddirRequest> request_;
  const std::unique_ptr<ReaddirResponse> page_;
};

inline bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

}  // namespace vorn::fs
