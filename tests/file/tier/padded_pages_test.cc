/*
 * Checks how PaddedPages widens a caller's piece to whole pages. Pages that the piece covers fully
 * lie in the caller's own memory, the others in pad pages. A test fills the widened range through
 * Slice(), then calls Deliver(), which brings the wanted bytes of the pad pages into the caller's
 * buffer. The letters written for each page show where a byte came from.
 */
#include "file/tier/padded_pages.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

namespace vorn::test {
namespace {

using fs::PaddedPages;
constexpr uint32_t kPage = PaddedPages::kPageSize;

// Writes byte i of the widened range as the letter of its page, 'a' for the first.
void FillByPage(const PaddedPages& pages) {
  for (uint32_t at = 0; at < pages.size(); at += kPage) {
    // A page may come back as several vectors when the caller's memory is cut inside it, so each
    // one is filled.
    for (const iovec& iov : pages.Slice(at, kPage)) {
      std::memset(iov.iov_base, 'a' + static_cast<int>(at / kPage), iov.iov_len);
    }
  }
}

bool Within(const iovec& iov, const std::string& buffer) {
  const char* const base = static_cast<const char*>(iov.iov_base);
  return base >= buffer.data() && base + iov.iov_len <= buffer.data() + buffer.size();
}

TEST(PaddedPagesTest, PagesThatThePieceCoversWholeAreTheCallersOwn) {
  struct Case {
    // Bytes between the start of the first page and the piece. With 100 and a length of two pages,
    // the piece ends 100 bytes into a third page, so only the middle one is the caller's.
    uint32_t s_pad;
    uint32_t length;
    uint32_t pad_length;
    std::vector<bool> page_is_callers;  // For each page of the widened range.
  };
  for (const Case& c : std::vector<Case>{
           {0, 3 * kPage, 3 * kPage, {true, true, true}},
           {100, 3 * kPage - 100, 3 * kPage, {false, true, true}},
           {0, 2 * kPage + 5, 3 * kPage, {true, true, false}},
           {100, 2 * kPage, 3 * kPage, {false, true, false}},
           {100, 50, kPage, {false}},
           {0, 50, kPage, {false}},
           {8000, 400, 2 * kPage, {false, false}},
       }) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes " << c.s_pad << " into a page");
    std::string buffer(c.length, '?');
    const iovec caller = {buffer.data(), buffer.size()};
    const PaddedPages pages({&caller, 1}, c.s_pad, c.length);
    ASSERT_EQ(pages.size(), c.pad_length);
    for (size_t p = 0; p < c.page_is_callers.size(); ++p) {
      const std::vector<iovec> page = pages.Slice(static_cast<uint32_t>(p * kPage), kPage);
      ASSERT_EQ(fs::IovLength(page), kPage);
      EXPECT_EQ(Within(page[0], buffer), c.page_is_callers[p]) << "page " << p;
      // A page of the caller's lies where its bytes belong in the piece.
      if (c.page_is_callers[p]) {
        // Page p starts p * kPage - s_pad bytes into the buffer: with 100 bytes of padding, page 1
        // starts at byte 8092.
        EXPECT_EQ(static_cast<char*>(page[0].iov_base), buffer.data() + p * kPage - c.s_pad);
        EXPECT_NE(pages.WholePage(static_cast<uint32_t>(p * kPage)), nullptr);
      }
    }

    FillByPage(pages);
    pages.Deliver();
    std::string want;
    // `at` counts in the widened range, so the buffer's first byte carries the letter of the page
    // that holds s_pad.
    for (uint32_t at = c.s_pad; at < c.s_pad + c.length; ++at) {
      want.push_back(static_cast<char>('a' + at / kPage));
    }
    EXPECT_EQ(buffer, want);
  }
}

TEST(PaddedPagesTest, ASmallVectorAcrossAPageBoundaryIsFilledFromBothPadPages) {
  std::string buffer(400, '?');
  const iovec caller = {buffer.data(), buffer.size()};
  const PaddedPages pages({&caller, 1}, 8000, 400);
  FillByPage(pages);
  pages.Deliver();
  // The first page has 8192 - 8000 = 192 bytes left; the other 208 lie in the second.
  EXPECT_EQ(buffer, std::string(192, 'a') + std::string(208, 'b'));
}

TEST(PaddedPagesTest, CallerVectorsMayBeCutAnywhere) {
  std::string buffer(3 * kPage, '?');
  // Vectors of 5000 bytes and the rest, so that a page of the caller's lies in two of them.
  const std::vector<iovec> caller = {{buffer.data(), 5000},
                                     {buffer.data() + 5000, buffer.size() - 5000}};
  const PaddedPages pages(caller, 0, 3 * kPage);
  EXPECT_EQ(pages.Slice(0, kPage).size(), 2);
  // Page 0 is 5000 bytes of one vector and 3192 of the next, so no single pointer is given for it,
  // even though the two adjoin here. Page 1 lies wholly in the second vector.
  EXPECT_EQ(pages.WholePage(0), nullptr);
  EXPECT_EQ(pages.WholePage(kPage), buffer.data() + kPage);
  FillByPage(pages);
  pages.Deliver();
  EXPECT_EQ(buffer, std::string(kPage, 'a') + std::string(kPage, 'b') + std::string(kPage, 'c'));
}

}  // namespace
}  // namespace vorn::test
