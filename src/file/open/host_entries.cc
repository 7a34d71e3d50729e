// The blocking entries of vorn/open_file.h.

#include <algorithm>

#include "client/vor_client.h"
#include "file/open/host_arguments.h"
#include "file/open/inode_plus.h"
#include "vorn/open_file.h"

namespace vorn::fs {

void SetReadAheadHooks(InodePlus* file, const ReadAheadHooks& hooks) { file->set_hooks(hooks); }

void SetWriteSwitches(InodePlus* file, const WriteSwitches& switches) {
  file->set_write_switches(switches);
}

// A negative length counts as 0, so it reads nothing and gives 0 once the file has admitted the
// call.
int readll(InodePlus* file, unsigned char* buf, uint64_t offset, int length) {
  return CountOrErrno(file->readll({buf, NonNegative(length)}, offset));
}

void readAhead(InodePlus* file, uint64_t start, uint64_t end, uint32_t window,
               const CredentialsMsg* creds) {
  // Null credentials give no identity, which readAhead hands on with each window that it queues.
  file->readAhead(start, end, window, ReadAheadUser(*file, creds));
}

void destroyRA(InodePlus* file) { file->destroyRA(); }

void dropPages(InodePlus* file, Page** pages, int count, bool destroy) {
  // The host's array is cleared as well, so pages still needed from it must be copied out first.
  file->dropPages({pages, NonNegative(count)}, destroy);
}

PageContents ContentsOf(const Page* page) {
  // The buffer is not copied, so the result is good just until the page is dropped. The page must
  // not be null.
  return {page->buffer.get(), static_cast<int>(page->valid_length), page->fill_error.code()};
}

int flushToDisk(InodePlus* file, bool flag, bool rangeSync, uint64_t minOff, uint64_t maxOff,
                AttrMsg* attrOut) {
  const Result<InodePlus::Pass> pass = file->Admit();
  if (!pass.ok()) return CountOrErrno(pass.status());

  ConfirmOptions options = {.syncFlag = flag, .attr = attrOut};
  // Without `rangeSync` the two offsets are ignored and the options carry no range.
  if (rangeSync) options.range = {minOff, maxOff};
  return file->flushToDisk(*pass, options).code();
}

}  // namespace vorn::fs
