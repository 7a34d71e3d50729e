/*
 * Asks the file server for a directory page by page and keeps the position between the requests.
 * ReadNext writes the cookie into the request, checks the names of the reply and then moves the
 * cookie to the last entry.
 */
#include "file/names/directory_pages.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "proto/fileserver.pb.h"

namespace vorn::fs {
namespace {

constexpr int kMaxIdlePages = 3;

// A caller that joins the name to its directory's path would take it for another entry: "" for
// the directory itself, "..\0" for its parent, "a/b" for something below "a".
bool NoDirectoryHolds(std::string_view name) {
  // The length is given because the set itself contains a NUL, at which a plain literal would end.
  return name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos;
}

}  // namespace

DirectoryPages::DirectoryPages(VorClient& client, const Fid& dir, uint64_t cookie)
    : client_(client),
      dir_(dir),
      cookie_(cookie),
      request_(std::make_unique<ReaddirRequest>()),
      page_(std::make_unique<ReaddirResponse>()) {
  dir.CopyTo(request_->mutable_parent());
  request_->set_rdflag3(false);
  request_->set_plus(false);
  request_->set_count(kDefaultEntries);
  request_->set_pagelimit(kFirstPageLimit);
}

DirectoryPages::~DirectoryPages() = default;

Status DirectoryPages::ReadNext(RequestLine line) {
  if (idle_pages_ == kMaxIdlePages) return Status(EIO);
  ReaddirRequest& request = *request_;
  if (!request.has_creds()) {
    VORN_ADD_CREDENTIALS(client_, request, "Readdir: AddCreds err %s(%lld)");
  }
  request.set_cookie(cookie_);
  VORN_TRY(client_.Call(ReaddirProc, dir_, request, page_.get(),
                        {.label = "ReaddirProc", .line = std::move(line)}));
  // Comes before the cookie moves, so a refused page does not advance the position.
  if (std::ranges::any_of(page_->entries(),
                          [](const ReaddirEnt& entry) { return NoDirectoryHolds(entry.name()); })) {
    return Status(EIO);
  }

  if (!page_->entries().empty()) cookie_ = page_->entries().rbegin()->cookie();
  // Three pages in a row without a new cookie make the fourth call fail without asking the server;
  // any progress starts the count anew.
  idle_pages_ = cookie_ == request.cookie() ? idle_pages_ + 1 : 0;
  return Status::Ok();
}

}  // namespace vorn::fs
