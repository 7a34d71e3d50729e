/*
 * Gives opens, closes and flushes a form that reports through a callback. Each function packs the
 * client, the credentials and the callback into an AsyncCall, finishes it at once with EINVAL if a
 * required pointer is null, and otherwise starts a closure that does the work. Open hands the host
 * a raw inode that carries a reference, and Close or ReleaseInode takes that reference back.
 * LocalTruncate is the exception: it runs directly and returns its code.
 */
#include "client/vor_client.h"
#include "file/inode/async_call.h"
#include "file/inode/inode_tab.h"
#include "file/names/close.h"
#include "file/names/file_opener.h"
#include "vorn/async/open.h"

namespace vorn::fs {
namespace {

// Takes over the host's open of `inode` and hands it to `end`.
template <typename End>
void StartEnding(AsyncCall call, const char* pool, Inode* inode, End end) {
  // The callers leave the client null because it comes from the inode, which therefore has to be
  // tested first.
  if (inode == nullptr) return call.Finish(Status(EINVAL));
  call.client = &inode->client();
  const Fid fid = inode->fid();
  // The closure owns the adopted reference and moves it into `end`, so it is mutable and can do
  // its work only once.
  call.Start(pool, fid,
             [end, open = InodeRef::Adopt(inode)]() mutable { return end(std::move(open)); });
}

}  // namespace

void async::Open(VorClient* client, const FidMsg* fid, bool file_only, Inode** inode,
                 const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (fid == nullptr) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  // The closure copies the id, so `fid` need not outlive this call. `inode` is copied only as a
  // pointer and must stay valid until the closure has run.
  call.Start("Open", file, [=]() -> Status {
    VORN_ASSIGN(InodeRef open, client->Attached<FileOpener>().Open(file, file_only));
    // Detach leaves the reference with the host, which must give it back.
    if (inode != nullptr) *inode = open.Detach();
    return Status::Ok();
  });
}

void async::Close(Inode* inode, bool flush, const CredentialsMsg* creds, AsyncCallback cb,
                  void* arg) {
  StartEnding({nullptr, creds, cb, arg}, "Close", inode,
              [flush](InodeRef open) { return fs::Close(std::move(open), flush); });
}

void async::ReleaseInode(Inode* inode, const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  StartEnding({nullptr, creds, cb, arg}, "ReleaseInode", inode, [](InodeRef open) {
    // Drops the reference without going through fs::Close, so there is no flush to choose.
    open.Reset();
    return Status::Ok();
  });
}

void async::FlushBuffers(VorClient* client, const FidMsg* fid, const CredentialsMsg* creds,
                         AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (fid == nullptr) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  call.Start("FlushBuffers", file, [=] { return client->Attached<InodeTab>().FlushBuffers(file); });
}

void async::FlushAndInvalidateReadPages(VorClient* client, const FidMsg* fid, uint64_t offset,
                                        const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  const AsyncCall call = {client, creds, cb, arg};
  if (fid == nullptr) return call.Finish(Status(EINVAL));
  const Fid file = Fid::From(*fid);
  // Uses the same table call as FlushBuffers, but passes the offset too.
  call.Start("FlushAndInvalidateReadPages", file,
             [=] { return client->Attached<InodeTab>().FlushBuffers(file, offset); });
}

int LocalTruncate(VorClient* client, const FidMsg* fid, const char* /*path*/, uint64_t size) {
  if (client == nullptr || fid == nullptr) return EINVAL;
  LocalTruncate(*client, Fid::From(*fid), size);
  return 0;
}

}  // namespace vorn::fs
