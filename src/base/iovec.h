#pragma once

// A run of I/O vectors, taken as one string of bytes.

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::fs {

using IovSpan = std::span<const iovec>;

// iovec has no const form; whoever gets this one must only read through it.
inline iovec MakeIov(const void* base, size_t length) { return {const_cast<void*>(base), length}; }
inline iovec MakeIov(std::string_view bytes) { return MakeIov(bytes.data(), bytes.size()); }

inline uint8_t* BytesOf(const iovec& iov) { return static_cast<uint8_t*>(iov.iov_base); }

size_t IovLength(IovSpan iovs);

// Calls visit(iovec) for each non-empty piece of the `length` bytes that start `skip` bytes in.
// Returns the bytes visited, which are fewer if the vectors end first.
template <typename Visit>
size_t ForEachIovPiece(IovSpan iovs, size_t skip, size_t length, Visit visit) {
  size_t done = 0;
  for (const iovec& iov : iovs) {
    if (done == length) break;
    if (skip >= iov.iov_len) {
      skip -= iov.iov_len;
      continue;
    }
    const size_t size = std::min(iov.iov_len - skip, length - done);
    visit(iovec{BytesOf(iov) + skip, size});
    done += size;
    skip = 0;
  }
  return done;
}

// These work on up to `length` bytes that start `skip` bytes into the vectors, and return how many
// there were.
size_t CopyFromIovs(IovSpan from, size_t skip, void* to, size_t length);
size_t CopyToIovs(IovSpan to, size_t skip, const void* from, size_t length);
size_t ZeroIovs(IovSpan iovs, size_t skip, size_t length);

// Describes a range of the vectors, without copying bytes.
std::vector<iovec> SliceIovs(IovSpan iovs, size_t skip, size_t length);

// The same into `out`, as far as that has room. Returns the vectors used; `outLength` receives the
// bytes that they describe.
size_t CopyIovUpto(size_t length, size_t* outLength, std::span<iovec> out, IovSpan in, size_t skip);

std::string IovsToString(IovSpan iovs);

}  // namespace vorn::fs
