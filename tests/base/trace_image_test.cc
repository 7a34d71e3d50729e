/*
 * Prints saved trace buffers with the help of a separate list of format strings. The fixture
 * encodes three entries, gives them made-up format addresses, and writes the bytes and the list to
 * files. TraceImage then looks up each address in the list and prints the entry. The tests change
 * the list or the bytes between the two steps.
 */
#include "base/trace/trace_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "base/strings.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;

class TraceImageTest : public testing::Test {
 protected:
  TraceImageTest() {
    Add("%s=%d", {"a", 1});
    Add("%d %d %s", {2, 3, "b"});
    Add("%s %d %s", {"c", 4, "d"});
  }

  // Adds an entry whose format had the address 0x10, 0x20 and so on.
  void Add(const char* format, FormatArgs args) {
    EntryBuilder builder({.moduleId = Module::Client, .format = format}, 64, Entry::kMaxWords);
    builder.AddArguments({args.begin(), args.size()});
    EntryView entry = builder.view();
    // The arguments are encoded with the real format first; only then is its pointer replaced by
    // the address that the list uses.
    entry.head.format = reinterpret_cast<const char*>(lastAddress_ += 0x10);
    buffer_.Append(entry);
    image_ = buffer_.entries();
  }

  // Sets `status_` and returns the printed lines. They point into `printed_`, so they are valid
  // until the next call.
  std::vector<std::string_view> Dump(std::string_view formats, int lines = 3) {
    printed_ = test::Captured(stdout, [&] {
      TraceImage image;
      const auto size = static_cast<uint32_t>(buffer_.entries().size());
      // The size comes from the intact buffer, not from `image_`, so a shortened image makes the
      // file too short.
      status_ = image.SetBuffer(dir_.Write("image", image_).c_str(), size, {.used = size});
      if (status_.ok()) status_ = image.Dump(dir_.Write("formats", formats).c_str(), lines);
    });
    return Tokenize(printed_, "\n");
  }

  // Not in the order of the entries, so a match has to go by address.
  static constexpr char kFormats[] = "0x30 %s %d %s\n0x10 %s=%d\n0x20 %d %d %s\n";

  const test::TempDir dir_;
  EntryBuffer buffer_{1024};
  uintptr_t lastAddress_ = 0;
  std::string image_;
  std::string printed_;
  Status status_;
};

TEST_F(TraceImageTest, PrintsEntriesUpToAnUnknownFormat) {
  EXPECT_EQ(image_[3], 24) << "the kind of a string and then integers";
  EXPECT_THAT(Dump(kFormats), ElementsAre(EndsWith(" a=1"), EndsWith(" 2 3 b"), EndsWith("c 4 d")));
  // Two lines read means that 0x20 is unknown. Printing stops at the second entry, the known
  // formats are listed, and the status is still OK.
  EXPECT_THAT(Dump(kFormats, 2),
              ElementsAre(EndsWith(" a=1"), "No fmt string found for 0x20",
                          HasSubstr("Format String Dump"), "0x30 %s %d %s", "0x10 %s=%d"));
  EXPECT_TRUE(status_.ok());
}

TEST_F(TraceImageTest, RefusesFormatsThatDoNotFitAndFilesThatAreShort) {
  // One more conversion than arguments, strings where integers were stored, and four conversions
  // for three arguments.
  EXPECT_THAT(Dump("0x10 %s=%d%n\n0x20 %s %s %s\n0x30 %s %d %s %s"),
              testing::AllOf(testing::SizeIs(3), testing::Each(HasSubstr("does not match"))));
  EXPECT_THAT(Dump(kFormats, 4), ElementsAre(HasSubstr("read 4 lines instead read 3 lines")));
  image_.resize(10);
  EXPECT_THAT(Dump(kFormats), ElementsAre(HasSubstr("instead read 10 bytes")));
  EXPECT_EQ(status_, EINVAL);
}

TEST_F(TraceImageTest, DamagedImagesStayInBounds) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(1);
  int refused = 0;
  for (int round = 0; round < 1000; ++round) {
    image_ = buffer_.entries();
    // Damage is confined to the first entry's head, where the fields that steer the decoding are.
    for (int flips = 0; flips < 3; ++flips) image_[random() % sizeof(Entry)] = random();
    Dump(kFormats);
    refused += status_ == EINVAL;
  }
  // Shows that the damage does reach the checks and is not just printed as odd values.
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace vorn::fs
