#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/iovec.h"

namespace vorn::fs {

// The widened range of a piece of a tiered read: the whole 8 KiB pages from the one where the
// piece starts to the one where it ends, counted from 0. The caller's own bytes stand for the pages
// that the piece covers whole; a first or last page that it covers only in part is a scratch page,
// whose share of the piece goes to the caller in Deliver. The caller's vectors must outlive this.
// One thread or fiber.
class PaddedPages {
 public:
  static constexpr uint32_t kPageSize = 8192;

  // `caller` holds the piece's `length` bytes, which start `s_pad` bytes into the first page.
  PaddedPages(IovSpan caller, uint32_t s_pad, uint32_t length);

  // The whole pages from byte `s_pad` of one to the end of `length` bytes.
  static uint32_t PaddedLength(uint32_t s_pad, uint32_t length);

  uint32_t size() const { return pad_length_; }

  // The vectors that hold [at, at + length) of the widened range.
  std::vector<iovec> Slice(uint32_t at, uint32_t length) const;

  // The page at `at`, when it is one stretch of memory; else null.
  char* WholePage(uint32_t at) const;

  // Copies the piece's bytes from the scratch pages to the caller.
  void Deliver() const;

 private:
  void Add(uint32_t at, uint32_t length, std::vector<iovec>* out) const;

  const IovSpan caller_;
  const uint32_t s_pad_;
  const uint32_t length_;
  const uint32_t pad_length_;
  uint32_t head_end_ = 0;    // [0, head_end_) is the start page.
  uint32_t tail_begin_ = 0;  // [tail_begin_, pad_length_) is the end page.
  mutable std::string head_;
  mutable std::string tail_;
};

}  // namespace vorn::fs
