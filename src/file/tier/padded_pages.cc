/*
 * Widens an unaligned piece of a read to whole pages without copying the middle. The constructor
 * splits the range into a scratch start page, the caller's own memory and a scratch end page.
 * Readers fill the vectors that Slice or WholePage hands out, and Deliver must run after that to
 * move the partial pages' bytes to the caller.
 */
#include "file/tier/padded_pages.h"

#include <algorithm>

#include "base/trace.h"

namespace vorn::fs {

uint32_t PaddedPages::PaddedLength(uint32_t s_pad, uint32_t length) {
  // With s_pad 100 and length 10000 the sum is 10100, the rest 1908, and the result 16384, two
  // pages.
  const uint32_t rest = (s_pad + length) % kPageSize;
  return s_pad + length + (rest == 0 ? 0 : kPageSize - rest);
}

PaddedPages::PaddedPages(IovSpan caller, uint32_t s_pad, uint32_t length)
    : caller_(caller), s_pad_(s_pad), length_(length), pad_length_(PaddedLength(s_pad, length)) {
  const uint32_t e_pad = pad_length_ - s_pad - length;
  if (s_pad != 0) {
    head_end_ = kPageSize;
    head_.assign(kPageSize, '\0');
    VORN_DEBUG(Client, "Allocated startIov and replaced pIov[0]");
  }
  tail_begin_ = pad_length_;
  // A piece inside one page has only the start page, unless it starts on the page's first byte.
  if (e_pad != 0 && pad_length_ > head_end_) {
    tail_begin_ = pad_length_ - kPageSize;
    tail_.assign(kPageSize, '\0');
    // A single vector that both pages cut short is filled from both.
    const bool both = caller.size() == 1 && length < kPageSize && s_pad != 0;
    VORN_DEBUG(Client, "Replaced pIov[%d]", static_cast<int>(caller.size()) - (both ? 0 : 1));
  }
}

// Walks the three zones in order, moving `at` forward past each one used, so a request may begin
// or end in any of them.
void PaddedPages::Add(uint32_t at, uint32_t length, std::vector<iovec>* out) const {
  const uint32_t end = at + length;
  if (at < head_end_) {
    const uint32_t n = std::min(end, head_end_) - at;
    out->push_back({head_.data() + at, n});
    at += n;
  }
  if (at < end && at < tail_begin_) {
    const uint32_t n = std::min(end, tail_begin_) - at;
    // Caller offsets lag widened ones by s_pad_, as the range begins that many bytes before the
    // piece.
    const std::vector<iovec> mine = SliceIovs(caller_, at - s_pad_, n);
    out->insert(out->end(), mine.begin(), mine.end());
    at += n;
  }
  if (at < end) out->push_back({tail_.data() + (at - tail_begin_), end - at});
}

std::vector<iovec> PaddedPages::Slice(uint32_t at, uint32_t length) const {
  std::vector<iovec> out;
  if (at >= pad_length_) return out;
  Add(at, std::min(length, pad_length_ - at), &out);
  return out;
}

char* PaddedPages::WholePage(uint32_t at) const {
  const std::vector<iovec> page = Slice(at, kPageSize);
  // A page spread over several of the caller's vectors, or past the end, gives null.
  if (page.size() != 1 || page[0].iov_len != kPageSize) return nullptr;
  return static_cast<char*>(page[0].iov_base);
}

void PaddedPages::Deliver() const {
  if (!head_.empty()) {
    // For s_pad 100 and length 10000, the head gives 8192 - 100 = 8092 bytes and the tail 10100 -
    // 8192 = 1908, together 10000.
    const uint32_t n = std::min(head_end_, s_pad_ + length_) - s_pad_;
    CopyToIovs(caller_, 0, head_.data() + s_pad_, n);
  }
  if (!tail_.empty()) {
    const uint32_t n = s_pad_ + length_ - tail_begin_;
    CopyToIovs(caller_, tail_begin_ - s_pad_, tail_.data(), n);
  }
}

}  // namespace vorn::fs
