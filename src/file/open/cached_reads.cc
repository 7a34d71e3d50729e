// The reads of an open file that go through its page cache, and the fills behind them.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/page_list.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "file/io/read/file_read.h"
#include "file/io/read/read_ahead_pool.h"
#include "file/io/write/file_write.h"
#include "file/open/inode_plus.h"
#include "file/open/ra_worker.h"

namespace vorn::fs {
namespace {

// Also the size of the vector array in ReadRun, so a run must never be longer. A fill of 150 pages
// goes out as runs of 64, 64 and 22.
constexpr size_t kMaxPagesPerRequest = 64;

// At most `wanted` of the page's bytes from `position` on. None means the end of the file.
iovec BytesAt(const Page& page, uint64_t position, size_t wanted) {
  const size_t start = position % kPageSize;
  // Raising the valid length to at least `start` keeps the subtraction below from wrapping. With
  // 100 valid bytes, a start of 10 leaves 90, and a start of 300 leaves 0.
  const size_t valid = std::max<size_t>(page.valid_length, start);
  return {page.buffer.get() + start, std::min(valid - start, wanted)};
}

}  // namespace

Result<size_t> InodePlus::read(std::span<uint8_t> buffer, std::optional<uint64_t> offset) {
  VORN_ASSIGN(const Pass pass, Admit());
  // Held through the whole read, waits for the server included, so that two sequential reads
  // cannot start from the same position. It also guards the read-ahead state that ReadCached
  // updates.
  const std::lock_guard lock(pos_lock_);
  // An explicit offset moves the position even if the read then fails; the count is added just on
  // success.
  cur_pos_ = offset.value_or(cur_pos_);
  VORN_ASSIGN(const size_t count, ReadCached(buffer, cur_pos_, /*sequential=*/true));
  cur_pos_ += count;
  return count;
}

Result<size_t> InodePlus::readll(std::span<uint8_t> buffer, uint64_t offset) {
  VORN_ASSIGN(const Pass pass, Admit());
  // Neither uses nor moves the file position, so it takes no lock and can run beside other reads.
  return ReadCached(buffer, offset, /*sequential=*/false);
}

Result<size_t> InodePlus::ReadCached(std::span<uint8_t> buffer, uint64_t offset, bool sequential) {
  const uint64_t largest_fill = sequential ? sizes_.fill_size : sizes_.window;
  size_t done = 0;
  while (done < buffer.size()) {
    const uint64_t position = offset + done;
    const size_t left = buffer.size() - done;
    // Comes before the fetch, so that later windows can already be queued while this thread waits
    // for its own page.
    if (sequential) updateReadAhead(position, std::nullopt);

    // The size covers as much as one fill may bring in, but a single page comes back, so each turn
    // of the loop copies from one page. Filling is done as the identity in `opener_`.
    Page* page = FetchPage(position, std::min(left, largest_fill), WhenFull::kWait, &opener_);
    if (page == nullptr) {
      VORN_TRACE(LibHdfsApiSupport, sequential ? TraceLevel::kDebug : TraceLevel::kError,
                 "Could not fetch page %llu of file %s\n", position / kPageSize, inode_->name());
      return Status(EIO);
    }

    // Gives the page back at the end of each turn, by whichever way the turn is left. Nothing may
    // point into the page after that.
    const ScopeGuard release([&] { page_cache_->Release(page); });
    if (!page->fill_error.ok()) {
      VORN_ERROR(LibHdfsApiSupport, "Read on file %s for page %llu failed with error %lld",
                 inode_->name(), page->number, page->fill_error.code());
      // The error wins over bytes already copied: a read that fails on its third page reports the
      // error and not the two pages before it.
      return page->fill_error;
    }

    const iovec bytes = BytesAt(*page, position, left);
    // End of file. After a last page that is partly filled, the loop comes round once more at the
    // first byte past its data and stops here, returning a short count.
    if (bytes.iov_len == 0) break;
    std::memcpy(buffer.data() + done, bytes.iov_base, bytes.iov_len);
    done += bytes.iov_len;
  }
  return done;
}

Result<InodePlus::PageRun> InodePlus::readvll(const Pass&, uint64_t offset, uint32_t length) {
  VORN_DEBUG(Client, " -- Enter fuse readvll -- File %llu.%llu.%llu , startOff: %llu, length %llu",
             fid_, offset, length);
  PageRun run;
  const Status status = LendPages(offset, length, &run);
  VORN_DEBUG(
      Client,
      " -- Exit fuse readvll -- File %llu.%llu.%llu, startOff: %llu, length %llubytesRead: %ld "
      "error: %d",
      fid_, offset, length, status.ok() ? static_cast<int64_t>(run.bytes) : -1, status.code());
  if (status.ok()) return run;

  // Pages gathered before the failure are still held in the cache, and the caller will never see
  // them, so they are released here. On success the caller owes that release, through dropPages
  // without `destroy`.
  dropPages(run.pages, /*destroy=*/false);
  return status;
}

Status InodePlus::LendPages(uint64_t offset, uint32_t length, PageRun* run) {
  while (run->bytes < length) {
    const uint64_t position = offset + run->bytes;
    const uint32_t left = length - run->bytes;
    // Once this call holds pages it must not wait for a free one, since the pages it waits for
    // could be its own. The first fetch holds nothing and may wait.
    const WhenFull when_full = run->pages.empty() ? WhenFull::kWait : WhenFull::kGrow;

    Page* page = FetchPage(position, std::min(left, sizes_.window), when_full, nullptr);
    VORN_DEBUG(Client, "Read on file %llu.%llu.%llu for page %llu", fid_, position / kPageSize);
    if (page == nullptr) {
      VORN_ERROR(Client, "Could not fetch page %llu of file %llu.%llu.%llu\n", position / kPageSize,
                 fid_);
      return Status(EIO);
    }

    // Copied out because the page may be released before the error is returned.
    const Status error = page->fill_error;
    const iovec bytes = BytesAt(*page, position, left);
    if (!error.ok()) {
      VORN_ERROR(Client, "Read on file %llu.%llu.%llu for page %llu failed with error %lld", fid_,
                 page->number, error.code());
    }
    // ReadRun gives failed pages a valid length of 0, so both a failure and the end of the file
    // arrive here. The error is OK in the second case, and the run then ends with the pages it
    // has.
    if (bytes.iov_len == 0) {
      page_cache_->Release(page);
      return error;
    }

    run->pages.push_back(page);
    run->iovs.push_back(bytes);
    run->bytes += bytes.iov_len;
    // Bytes that stop inside a page mean that either the length or the file has run out, so no
    // further page is fetched.
    if ((position + bytes.iov_len) % kPageSize != 0) break;
  }
  return Status::Ok();
}

Page* InodePlus::refillPage(const Pass& pass, uint64_t offset, uint64_t last, bool sequential,
                            const std::optional<Identity>& read_ahead_user) {
  if (sequential) {
    // The lock covers just the read-ahead state, which `read` changes under the same lock; the
    // file position is not touched, and the fill runs unlocked.
    const std::lock_guard lock(pos_lock_);
    updateReadAhead(offset, read_ahead_user);
  }
  const uint64_t largest_fill = sequential ? sizes_.fill_size : sizes_.window;
  // `last` is inclusive. Offset 1000 and last 5095 give 4095 here and a size of 4096 below. A
  // `last` before the offset gives 0 here and so a size of 1. Adding the 1 after the limit is
  // applied keeps a huge `last` from overflowing.
  const uint64_t beyond_first = last - std::min(last, offset);
  return getDataIntoCache(pass, offset, std::min(beyond_first, largest_fill - 1) + 1);
}

Page* InodePlus::getDataIntoCache(const Pass&, uint64_t offset, uint32_t size) {
  return FetchPage(offset, size, WhenFull::kWait, nullptr);
}

void InodePlus::dropPages(std::span<Page*> pages, bool destroy) {
  // `destroy` must match where the pages came from: true for the private pages of preadvll, false
  // for pages lent by the cache.
  if (destroy) {
    for (Page* page : pages) delete page;
  } else if (page_cache_ != nullptr) {
    page_cache_->Release(pages);
  }
  // Clears the caller's own array, so that no stale pointer is left in it.
  std::ranges::fill(pages, nullptr);
}

Page* InodePlus::FetchPage(uint64_t offset, uint64_t size, WhenFull when_full,
                           const Identity* user) {
  // Null stands for having no page at all. A page whose fill failed is still returned, with the
  // reason in fill_error, so callers have to check both.
  if (page_cache_ == nullptr) return nullptr;

  const PageCache::Acquired acquired = page_cache_->Acquire(offset, size, when_full);
  if (!acquired.to_fill.empty()) {
    // The identity is switched for the fill alone; a null `user` keeps the one that the thread
    // already has.
    const ScopedIdentity filler(user != nullptr ? *user : Identity::Current());
    readPages(acquired.to_fill, acquired.page);
  }
  return acquired.page;
}

void InodePlus::readPages(std::span<Page* const> pages, const Page* kept) {
  for (size_t first = 0; first < pages.size(); first += kMaxPagesPerRequest) {
    ReadRun(pages.subspan(first, std::min(kMaxPagesPerRequest, pages.size() - first)));
  }
  // Called once, after all the runs have set the length, error and version of their pages. `kept`
  // is the page that FetchPage goes on to return.
  page_cache_->FinishFill(pages, kept);
}

void InodePlus::ReadRun(std::span<Page* const> run) {
  std::array<iovec, kMaxPagesPerRequest> iovs;
  std::ranges::transform(run, iovs.begin(), [](const Page* page) {
    return iovec{page->buffer.get(), kPageSize};
  });
  // The offset comes from the first page and the length from the number of pages, so the pages of
  // a run must follow one another in the file without a gap.
  const uint64_t start = run.front()->number * kPageSize;
  const auto length = static_cast<uint32_t>(run.size() * kPageSize);
  const uint64_t last = start + length - 1;

  // Taken before the request, so the version stored in the pages does not count a write that comes
  // while the data is under way.
  const uint64_t version = CheckIfReadOverlapsWrite(*inode_, start, last);
  const Result<ReadOutcome> outcome = ReadRPC(*client_, {.inode = inode_.get(),
                                                         .offset = start,
                                                         .length = length,
                                                         .iovs = {iovs.data(), run.size()},
                                                         .intendReadTillOffset = last});
  if (!outcome.ok()) {
    VORN_ERROR(LibHdfsApiSupport, "StartOff %llu readSize %llu error %lld", start, length,
               -outcome.code());
  }

  // Deals the reply out over the pages in order. Three pages and a reply of one and a half pages
  // get a full page, half a page and 0. After a failure each page gets 0 along with the error.
  uint32_t left = outcome.ok() ? outcome->bytes : 0;
  for (Page* page : run) {
    page->valid_length = std::min<uint32_t>(left, kPageSize);
    page->fill_error = outcome.status();
    page->fill_version = version;
    left -= page->valid_length;
  }
}

void InodePlus::updateReadAhead(uint64_t position, const std::optional<Identity>& user) {
  const auto queue = [&](uint64_t start) {
    VORN_DEBUG(LibHdfsApiSupport, "curPos_ %llu raPos_  %llu size  %lld", position, start,
               sizes_.window);
    return QueueWindow(start, sizes_.window, user);
  };
  // Passed by reference to a local lambda, so OnPage must not keep it beyond this call. Its result
  // tells whether the window was queued.
  read_ahead_.OnPage(position, std::ref(queue));
}

void InodePlus::readAhead(uint64_t start, uint64_t end, uint32_t window,
                          std::optional<Identity> user) {
  if (window == 0 || end < start) return;
  // Whole windows only, with `end` inclusive: 0 to 1048575 with a window of 262144 gives 4, while
  // 0 to 99 with a window of 40 gives 2 and leaves 80 to 99 alone. The first window that cannot be
  // queued ends the loop.
  for (uint64_t passes = (end - start + 1) / window; passes > 0; --passes) {
    if (!QueueWindow(start, window, user)) return;
    start += window;
  }
}

bool InodePlus::QueueWindow(uint64_t start, uint32_t size, const std::optional<Identity>& user) {
  // The pass is taken before the cache is looked at, and it goes to the worker together with the
  // pages, so the file stays admitted while they are read. On the early returns it is given up
  // again here.
  Pass pass = gate_.Enter();
  if (pass == nullptr || page_cache_ == nullptr || !RARunner::init()) return false;

  std::vector<Page*> pages = page_cache_->AllocatePages(start, size);
  if (pages.empty()) return false;
  RAWorker::Queue(*this, std::move(pass), std::move(pages), user);
  return true;
}

}  // namespace vorn::fs
