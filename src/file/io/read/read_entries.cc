// The reads of vorn/async/read.h.

#include <climits>

#include "file/io/read/counted_call.h"
#include "file/io/read/file_read.h"
#include "vorn/async/read.h"

namespace vorn::fs {
namespace {

Result<size_t> ReadForHost(VorClient& client, const ReadArgs& args, const ReadOutputs& out) {
  // The outputs are cleared first, so that they hold defined values after a failure too.
  if (out.eofp != nullptr) *out.eofp = false;
  if (out.localBytesReadp != nullptr) *out.localBytesReadp = 0;
  // The count goes back to the host as an int.
  if (args.length > INT_MAX) return Status(EINVAL);

  VORN_ASSIGN(ReadOutcome outcome, ReadRPC(client, args));
  if (out.eofp != nullptr) *out.eofp = outcome.eof;
  if (out.localBytesReadp != nullptr) *out.localBytesReadp = outcome.local_bytes;
  // Detach hands the reference over to the host; if the host gave no place for it, it stays with
  // `outcome`.
  if (out.inodeOut != nullptr && outcome.opened) *out.inodeOut = outcome.opened.Detach();
  return outcome.bytes;
}

}  // namespace

int ReadRPC(VorClient* client, const ReadArgs& args, const ReadOutputs& out) {
  return CountOrNegatedError(ReadForHost(*client, args, out));
}

void async::FileRead(VorClient* client, const ReadArgs& args, const ReadOutputs& out,
                     const CredentialsMsg* creds, AsyncCallback cb, void* arg) {
  // The pin travels in the body and holds the inode until the read is done; the queue is chosen
  // before the pin is moved. `args` and `out` are copied, but the memory they point to must last
  // until the read ends.
  InodePin pin = args.inode != nullptr ? InodePin(*args.inode) : InodePin();
  const CpuQid queue = QueueOf(pin ? pin->fid() : args.fid);
  auto body = [client, args, out, pin = std::move(pin)] { return ReadForHost(*client, args, out); };
  StartCounted({client, creds, cb, arg}, "feRead", queue, std::move(body), CountOrNegatedError);
}

}  // namespace vorn::fs
