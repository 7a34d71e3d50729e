// The reads of an open file that pass its page cache by.

#include <algorithm>

#include "base/page_list.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/engine.h"
#include "file/io/read/file_read.h"
#include "file/open/inode_plus.h"
#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

// A larger pread is split: 300 KiB becomes requests for 128, 128 and 44 KiB.
constexpr size_t kMaxPreadPiece = 128 * 1024;

// The object-store gateway never reads an object that it is still writing.
bool MaySkipFlush(const Inode& inode) {
  // The cheap tests come first, so the inode's attributes are fetched just for calls that could
  // skip the flush.
  if (!g_isPelk || !InCallbackForm()) return false;
  const VorClntFileAttr attr = inode.attributes();
  return (attr.type == FTRegular || attr.type == FTFilelet) && attr.subtype == FSTRegS3Object;
}

void TraceEnter(const Inode& inode, uint64_t offset, size_t length) {
  VORN_DEBUG(LibHdfsApiSupport, " -- Enter libhdfs read -- File %s, startOff: %llu, length: %lld",
             inode.name(), offset, length);
}

void TraceExit(const Inode* inode, uint64_t offset, size_t length, const Result<size_t>& count) {
  VORN_DEBUG(LibHdfsApiSupport,
             " -- Exit libhdfs read -- File %s, startOff: %llu, length: %llu, bytesRead: %d",
             inode != nullptr ? inode->name() : "[unknown]", offset, length,
             count.ok() ? static_cast<int64_t>(*count) : -1);
}

// The vectors end where the file's pages do, but each begins at the start of its buffer.
InodePlus::PageRun NewPrivatePages(uint64_t offset, uint32_t length, bool prefer_shared) {
  // If a page had 8192 bytes, offset 8000 and length 500 would give vectors of 192 and 308 bytes,
  // the first at the start of its buffer and not 8000 bytes in. The pages belong to the caller,
  // who frees them with dropPages and `destroy` set.
  InodePlus::PageRun run;
  while (run.bytes < length) {
    const uint64_t position = offset + run.bytes;
    auto* page = new Page;
    page->buffer = NewPageBuffer(prefer_shared);
    page->number = position / kPageSize;

    const size_t size = std::min(kPageSize - position % kPageSize, length - run.bytes);
    run.pages.push_back(page);
    run.iovs.push_back({page->buffer.get(), size});
    run.bytes += size;
  }
  return run;
}

void TrimTo(size_t bytes, InodePlus::PageRun* run) {
  run->bytes = bytes;
  // Vectors of 192 and 308 bytes cut to 300 become 192 and 108. Vectors past the end stay in the
  // run with length 0, so that pages and vectors still pair up by index.
  for (size_t index = 0; index < run->iovs.size(); ++index) {
    size_t& length = run->iovs[index].iov_len;
    length = std::min(length, bytes);
    run->pages[index]->valid_length = length;
    bytes -= length;
  }
}

}  // namespace

Result<size_t> InodePlus::pread(std::span<uint8_t> buffer, uint64_t offset) {
  const Result<Pass> pass = Admit();
  if (pass.ok()) return pread(*pass, buffer, offset);

  // Without a pass the inode is not touched, not even for its name, so the trace gets null and
  // prints a placeholder.
  TraceExit(nullptr, offset, buffer.size(), pass.status());
  return pass.status();
}

Result<size_t> InodePlus::pread(const Pass&, std::span<uint8_t> buffer, uint64_t offset) {
  TraceEnter(*inode_, offset, buffer.size());
  const Result<size_t> count = PreadPieces(buffer, offset);
  if (!count.ok()) {
    VORN_ERROR(LibHdfsApiSupport,
               "Read failed for file %s, error: %s(%lld), startOff: %llu, length: %lld",
               inode_->name(), count.status(), offset, buffer.size());
  }
  TraceExit(inode_.get(), offset, buffer.size(), count);
  return count;
}

Result<size_t> InodePlus::PreadPieces(std::span<uint8_t> buffer, uint64_t offset) {
  size_t done = 0;
  while (done < buffer.size()) {
    const uint64_t position = offset + done;
    const auto length = static_cast<uint32_t>(std::min(buffer.size() - done, kMaxPreadPiece));

    // A write error is for writers to hear of; what the servers have can still be read.
    if (!MaySkipFlush(*inode_)) inode_->FlushBuffers(position + length).IgnoreError();

    iovec piece = {buffer.data() + done, length};
    // An error in a later piece ends the whole read, and the bytes already counted are not
    // reported. Each request also names the last byte of the whole read: 300 KiB from offset 0
    // gives 307199 for all three pieces.
    VORN_ASSIGN(const ReadOutcome outcome,
                ReadRPC(*client_, {.inode = inode_.get(),
                                   .offset = position,
                                   .length = length,
                                   .iovs = {&piece, 1},
                                   .intendReadTillOffset = offset + buffer.size() - 1}));
    VORN_DEBUG(LibHdfsApiSupport, "libhdfs read: File %s, bytesRead: %d", inode_->name(),
               outcome.bytes);
    done += outcome.bytes;
    // A short reply that is not the end of the file lets the loop go on from where it stopped. A
    // reply of no bytes has to end it, or it would ask for the same position for ever.
    if (outcome.eof || outcome.bytes == 0) break;
  }
  return done;
}

Result<InodePlus::PageRun> InodePlus::preadvll(const Pass&, uint64_t offset, uint32_t length) {
  // With no bytes to read, the last offset worked out below would lie before the first, and at
  // offset 0 it would wrap.
  if (length == 0) return PageRun{};
  TraceEnter(*inode_, offset, length);
  inode_->FlushBuffers(offset + length).IgnoreError();

  // Shared buffers are asked for unless the file's layout is compressed.
  PageRun run = NewPrivatePages(offset, length, !inode_->layout().compressed);
  const Result<ReadOutcome> outcome =
      ReadRPC(*client_, {.inode = inode_.get(),
                         .offset = offset,
                         .length = length,
                         .iovs = run.iovs,
                         .intendReadTillOffset = offset + length - 1});
  if (!outcome.ok()) {
    VORN_ERROR(Client, "Read failed for file %llu.%llu.%llu, startOff %llu length %d, error %d",
               fid_, offset, length, outcome.code());
  }
  VORN_DEBUG(Client,
             " -- Exit fuse preadvll -- File %llu.%llu.%llu startOff: %llu, length %llu bytesRead: "
             "%ld error: %d",
             fid_, offset, length, outcome.ok() ? int64_t{outcome->bytes} : -1, outcome.code());

  if (outcome.ok() && outcome->bytes > 0) {
    // The buffers were sized for the full request, so lengths are cut to what arrived before the
    // run goes to the caller, who then owns its pages.
    TrimTo(outcome->bytes, &run);
    return run;
  }
  // Reached on failure and at the end of the file. The private pages are freed first, because
  // VORN_TRY leaves the function on an error; an empty run is the answer at the end of the file.
  dropPages(run.pages, /*destroy=*/true);
  VORN_TRY(outcome);
  return PageRun{};
}

}  // namespace vorn::fs
