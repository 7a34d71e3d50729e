// The call-back entries of vorn/async/open_file.h.

#include "dispatch/task_executor.h"
#include "file/io/read/counted_call.h"
#include "file/io/write/file_write.h"
#include "file/open/host_arguments.h"
#include "file/open/inode_plus.h"
#include "vorn/async/open_file.h"

namespace vorn::fs {
namespace {

using Pass = InodePlus::Pass;
using PageRun = InodePlus::PageRun;

// A failure gives the bare code, in contrast to CountOrErrno, which gives -1 and puts the code in
// errno.
int CountOrError(const Result<size_t>& result) {
  return result.ok() ? static_cast<int>(*result) : result.code();
}

// For entries that answer with a page pointer. The callback's number says nothing about success;
// the host has to look at the page, which stays null if the call was not admitted or no page could
// be had.
int AlwaysZero(const Result<size_t>&) { return 0; }

// One call of a host on an open file.
struct FileCall {
  // Admits the call at once, and then runs `body(pass)`, which returns a count.
  template <typename Body>
  void Run(Body body, Where where = Where::current()) const {
    // Admission happens on the caller's thread, before anything is queued. The pass then moves
    // into the closure, so the file stays admitted while the call waits in its queue and while the
    // body runs.
    Result<Pass> pass = file.Admit();
    if (pass.ok()) {
      auto admitted = [pass = *std::move(pass), body = std::move(body)] { return body(pass); };
      StartCounted({&file.client(), creds, cb, arg}, pool, queue, std::move(admitted), report,
                   where);
    } else if (cb != nullptr) {
      // A refused call is answered from inside Run, on the caller's own thread, so a host must not
      // hold a lock here that its callback also takes. With a null callback the refusal is
      // dropped.
      cb(arg, report(pass.status()));
    }
  }

  InodePlus& file;
  const CredentialsMsg* creds;
  AsyncCallback cb;
  void* arg;
  const char* pool;
  CountReport report;
  CpuQid queue = kNoQueue;
};

// Copies pointers, not data, into the host's arrays, which must have room for each page that the
// run covers. A failed run returns before anything is written, so the count keeps the zero that
// the entry stored.
Result<size_t> HandOver(const Result<PageRun>& run, const async::PageVectors& out) {
  VORN_TRY(run);
  std::ranges::copy(run->iovs, out.iovs);
  std::ranges::copy(run->pages, out.pages);
  *out.count = static_cast<int>(run->pages.size());
  return run->bytes;
}

}  // namespace

void async::pread(InodePlus* file, unsigned char* buf, uint64_t offset, int length,
                  const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  // Of the entries built on FileCall this one alone picks a queue, by the file's id; the others
  // keep kNoQueue.
  const FileCall call = {*file, creds, cb, arg, "feRead", CountOrErrno, QueueOf(file->fid())};
  call.Run([=](const Pass& pass) { return file->pread(pass, {buf, NonNegative(length)}, offset); });
}

void async::preadvll(InodePlus* file, uint64_t offset, int length, const PageVectors& out,
                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  *out.count = 0;
  // The count was set to zero before admission, so a host that is refused finds no pages to give
  // back.
  const FileCall call = {*file, creds, cb, arg, "pread", CountOrNegatedError};
  call.Run([=](const Pass& pass) {
    return HandOver(file->preadvll(pass, offset, NonNegative(length)), out);
  });
}

void async::readvll(InodePlus* file, uint64_t offset, int length, const PageVectors& out,
                    const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  *out.count = 0;
  const FileCall call = {*file, creds, cb, arg, "readv", CountOrError};
  call.Run([=](const Pass& pass) {
    return HandOver(file->readvll(pass, offset, NonNegative(length)), out);
  });
}

void async::refillPage(InodePlus* file, Page** out, uint64_t offset, uint64_t last, bool sequential,
                       const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  *out = nullptr;
  const FileCall call = {*file, creds, cb, arg, "readPages", AlwaysZero};
  // The read-ahead identity is worked out here, on the caller's thread, and the closure carries
  // its own copy of it.
  call.Run([=, user = ReadAheadUser(*file, creds)](const Pass& pass) -> Result<size_t> {
    *out = file->refillPage(pass, offset, last, sequential, user);
    return 0;
  });
}

void async::getDataIntoCache(InodePlus* file, Page** out, uint64_t offset, uint32_t size,
                             const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  *out = nullptr;
  const FileCall call = {*file, creds, cb, arg, "readPages", AlwaysZero};
  // Unlike refillPage, this fill starts no read-ahead, so it has no need of a read-ahead identity.
  call.Run([=](const Pass& pass) -> Result<size_t> {
    *out = file->getDataIntoCache(pass, offset, size);
    return 0;
  });
}

void async::CheckIfReadOverlapsWrite(InodePlus* file, uint64_t first, uint64_t last,
                                     uint64_t* version, AsyncCallback cb, void* arg) {
  // No credentials are given, as the body just looks at the inode's state. `version` is written by
  // the body and keeps its old value if the call is not admitted.
  const FileCall call = {*file, nullptr, cb, arg, "CheckIfReadOverlapsWrite", CountOrError};
  call.Run([=](const Pass&) -> Result<size_t> {
    *version = fs::CheckIfReadOverlapsWrite(file->inode(), first, last);
    return 0;
  });
}

void async::WriteAsync(InodePlus* file, bool positional, const unsigned char* buf, uint64_t offset,
                       int length, int* written, const CredentialsMsg* creds, AsyncCallback cb,
                       void* arg) {
  // The vector can live on this stack because WriteVAsync takes its own copy of the vectors before
  // it returns. The bytes at `buf` are not copied and must stay in place until the callback.
  const iovec data = MakeIov(buf, NonNegative(length));
  WriteVAsync(file, positional, &data, 1, offset, length, written, creds, cb, arg);
}

void async::WriteVAsync(InodePlus* file, bool positional, const iovec* iovs, int iovCount,
                        uint64_t offset, int length, int* written, const CredentialsMsg* creds,
                        AsyncCallback cb, void* arg) {
  const AsyncCall call = {&file->client(), creds, cb, arg};
  // `written` holds -1 until the write succeeds, then the old count plus this length. Starting at
  // 100, a write of 50 bytes leaves 150 on success and -1 on failure.
  const int before = std::exchange(*written, -1);
  std::vector<iovec> data = SliceIovs({iovs, NonNegative(iovCount)}, 0, NonNegative(length));
  // The vectors may hold more than `length`, and the surplus is cut off, but not less: two vectors
  // of 4096 bytes with a length of 10000 hold 8192 and give EINVAL. A negative length needs its
  // own test, since NonNegative has turned it into 0.
  if (length < 0 || IovLength(data) < NonNegative(length)) return call.Finish(Status(EINVAL));

  // Admitted before the write is queued, as in FileCall::Run, and the pass is kept by the closure
  // until the write is done.
  Result<Pass> admitted = file->Admit();
  if (!admitted.ok()) return call.Finish(admitted.status());

  auto body = [=, pass = *std::move(admitted), data = std::move(data)]() -> Status {
    // Without `positional` the offset is ignored, and write is given no offset at all.
    VORN_TRY(file->write(pass, data, positional ? std::optional(offset) : std::nullopt));
    *written = before + length;
    return Status::Ok();
  };
  call.Start("writevll", file->fid(), std::move(body));
}

int async::closeFile(InodePlus* file, bool flush, const CredentialsMsg* creds, AsyncCallback cb,
                     void* arg) {
  const AsyncCall call = {&file->client(), creds, cb, arg};
  // The caller's identity is in force while the task is submitted, and until this function
  // returns.
  const ScopedIdentity user(call.client->credentials().IdentityFor(creds));
  const Status queued =
      AsyncTaskExecutor::SubmitCreating([=] { call.Finish(file->closeFile(flush)); });
  if (queued.ok()) return 0;
  // A task that could not be queued is reported through the callback as well as by the -1, so the
  // host must not treat the -1 as a sign that no callback will come.
  call.Finish(queued);
  return -1;
}

}  // namespace vorn::fs
