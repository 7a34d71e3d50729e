#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/iovec.h"
#include "base/status.h"
#include "dispatch/waiting_lock.h"
#include "file/inode/inode_ref.h"
#include "file/io/sync.h"
#include "file/open/operation_gate.h"
#include "file/open/page_cache.h"
#include "file/open/read_ahead_rule.h"
#include "security/identity.h"
#include "vorn/open_file.h"

namespace vorn::fs {

enum hdfsStreamType : int { INPUT_STREAM = 1, OUTPUT_STREAM = 2, INPUT_OUTPUT_STREAM = 3 };

constexpr bool IsReadable(hdfsStreamType type) { return (type & INPUT_STREAM) != 0; }
constexpr bool IsWritable(hdfsStreamType type) { return (type & OUTPUT_STREAM) != 0; }

// From the flags of open(2). EINVAL unless their access mode is O_RDONLY, O_WRONLY or O_RDWR.
Result<hdfsStreamType> getFileTypeFromFlags(int flags);

// An open file: one open of an inode, with a stream position, a page cache and read-ahead. It works
// with the client of its inode, which need not be the one that was asked to open it.
//
// The opener gets one from opening.h, and for a file that is to be read through the cache calls
// getCacheSize and createRACache. After that any number of threads and fibers may use it.
// Operations wait, and fail with EBADF once the close has begun or the inode is no longer valid.
// They act as the current identity, except that the blocking reads fill pages as the opener.
class InodePlus {
 public:
  // Leave for one operation, which the close waits for.
  using Pass = OperationGate::Pass;

  // The current identity is the opener.
  InodePlus(InodeRef inode, hdfsStreamType type);

  // Closes without a flush, if that is still to do.
  ~InodePlus();

  // Decides whether the file has read-ahead, and returns the pages that its cache should have.
  int getCacheSize();

  // Does nothing for a write-only file. ENOMEM if `pages` cannot hold one fill.
  Status createRACache(int pages);

  // Waits for operations and read-ahead, and releases the inode whatever comes of the flush.
  Status closeFile(bool flush);

  // If the file has read-ahead: refuses further operations and waits for the queued windows.
  void destroyRA();

  hdfsStreamType type() const { return type_; }
  const Fid& fid() const { return fid_; }
  VorClient& client() const { return *client_; }

  // Only until the close.
  Inode& inode() const { return *inode_; }

  uint64_t position();
  void Seek(uint64_t position);

  // The reads return fewer bytes than were asked for only at the end of the file.

  // Through the cache, with read-ahead, from the stream position or after a seek to `offset`. The
  // position moves on by the count; a failure leaves it where the read began.
  Result<size_t> read(std::span<uint8_t> buffer, std::optional<uint64_t> offset = {});

  // Through the cache, without read-ahead and without the position.
  Result<size_t> readll(std::span<uint8_t> buffer, uint64_t offset);

  // Past the cache, straight into the buffer.
  Result<size_t> pread(std::span<uint8_t> buffer, uint64_t offset);

  // Buffers all of the data, at `offset` or else at the stream position, which a success moves on.
  Result<size_t> write(std::span<const uint8_t> data, std::optional<uint64_t> offset = {});

  // Waits until every buffered write has been acknowledged.
  Status flushBuffers();
  Status flushToDisk(const ConfirmOptions& options);

  // Makes every reader of the inode fetch its pages anew.
  void ForcePagesStale();

  // See vorn/open_file.h. With `user` the windows are filled on the file's queue, as that user.
  void readAhead(uint64_t start, uint64_t end, uint32_t window, std::optional<Identity> user = {});
  void set_hooks(const ReadAheadHooks& hooks) { hooks_ = hooks; }
  void set_write_switches(const WriteSwitches& switches) { write_switches_ = switches; }
  void dropPages(std::span<Page*> pages, bool destroy);

  // For whom a gateway opened the file, if it said. Set before the file is shared.
  const Identity& gateway_user() const { return gateway_user_; }
  void set_gateway_user(Identity user) { gateway_user_ = std::move(user); }

  // An operation that runs elsewhere is admitted where it is started, so that a close which follows
  // its start waits for it. The functions from here on take that admission.
  Result<Pass> Admit();

  Result<size_t> pread(const Pass& pass, std::span<uint8_t> buffer, uint64_t offset);
  Result<size_t> write(const Pass& pass, IovSpan data, std::optional<uint64_t> offset);
  Status flushToDisk(const Pass& pass, const ConfirmOptions& options);

  // Pages with the part of each that was read.
  struct PageRun {
    std::vector<iovec> iovs;
    std::vector<Page*> pages;
    size_t bytes = 0;
  };

  // The caller gives the pages to dropPages. These fill pages as the current identity. A single
  // page may carry a fill error, and is null if the file has no cache.
  Result<PageRun> preadvll(const Pass& pass, uint64_t offset, uint32_t length);
  Result<PageRun> readvll(const Pass& pass, uint64_t offset, uint32_t length);
  Page* refillPage(const Pass& pass, uint64_t offset, uint64_t last, bool sequential,
                   const std::optional<Identity>& read_ahead_user);
  Page* getDataIntoCache(const Pass& pass, uint64_t offset, uint32_t size);

 private:
  friend class RAWorker;

  Result<size_t> ReadCached(std::span<uint8_t> buffer, uint64_t offset, bool sequential);
  Result<size_t> PreadPieces(std::span<uint8_t> buffer, uint64_t offset);
  Status LendPages(uint64_t offset, uint32_t length, PageRun* run);
  Result<size_t> WriteAt(IovSpan data, uint64_t offset);
  Status WritePieces(IovSpan data, uint64_t offset);

  // The page of `offset`, held; null without a cache. A fill is made as `user`, or with null as the
  // current identity.
  Page* FetchPage(uint64_t offset, uint64_t size, WhenFull when_full, const Identity* user);

  // Reads pages that the cache has allocated, and releases all but `kept`.
  void readPages(std::span<Page* const> pages, const Page* kept);
  void ReadRun(std::span<Page* const> run);

  // Needs pos_lock_.
  void updateReadAhead(uint64_t position, const std::optional<Identity>& user);

  // False if the cache has no page for it, or the file is closing.
  bool QueueWindow(uint64_t start, uint32_t size, const std::optional<Identity>& user);

  InodeRef inode_;  // Dropped by the close, when no operation is left.
  const ClientHandle client_;
  const Fid fid_;
  const hdfsStreamType type_;
  const Identity opener_;
  Identity gateway_user_;
  ReadAheadHooks hooks_;
  WriteSwitches write_switches_;

  OperationGate gate_;  // Counts operations and read-ahead windows.
  WaitingLock close_lock_;

  // Outlives the close, since a host may still hold pages. Null unless createRACache made it.
  std::unique_ptr<PageCache> page_cache_;
  ReadAheadSizes sizes_;

  WaitingLock pos_lock_;      // Held for the whole of a read or write at the position.
  uint64_t cur_pos_ = 0;      // Guarded by pos_lock_.
  ReadAheadRule read_ahead_;  // Guarded by pos_lock_.
};

}  // namespace vorn::fs
