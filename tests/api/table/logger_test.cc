/*
 * Checks how the C logging calls cut long messages, treat levels and lay out a line. Each test
 * points the log at a temporary file and reads it back. The log must return to stderr before that
 * file is closed, or later lines would go to a closed stream.
 */
#include <gmock/gmock.h>

#include <cstdio>
#include <string>

#include "vorn/table.h"

namespace vorn::test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::MatchesRegex;

// What this thread's lines wrote to a stream of the test's own.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override {
    stream_ = std::tmpfile();
    hb_log_set_stream(stream_);
  }
  void TearDown() override {
    hb_log_set_stream(stderr);
    std::fclose(stream_);
  }

  std::string Written() {
    // C requires a flush or a seek between writing to a stream and reading from it.
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    for (int c = std::fgetc(stream_); c != EOF; c = std::fgetc(stream_))
      text += static_cast<char>(c);
    return text;
  }

  FILE* stream_ = nullptr;
};

TEST_F(LoggerTest, ALongMessageIsCutWithAMarkerOfWhatWasLeftOut) {
  const std::string message(5000, 'x');
  const std::string formatted = hb_format_log_message("%s", message.c_str());
  // Made up of 4085 characters of the message and the 10 of the marker.
  EXPECT_EQ(formatted.size(), 4095U);
  EXPECT_EQ(formatted.substr(0, 4085), message.substr(0, 4085));
  EXPECT_THAT(formatted, EndsWith("...(00914)"));
  EXPECT_STREQ(hb_format_log_message("%d-%s", 7, "a"), "7-a");
}

TEST_F(LoggerTest, LevelsAndLines) {
  EXPECT_EQ(hb_log_get_level(), 4);
  hb_log_set_level(7);
  hb_log_set_level(-1);
  EXPECT_EQ(hb_log_get_level(), 4);
  hb_log_set_level(0);
  EXPECT_EQ(hb_log_get_level(), 0);
  // An unknown level does not suppress the line; its name is printed as question marks.
  hb_log_message(9, 12, "prog.c", "main", "odd");
  hb_log_message(3, 13, "prog.c", "main", "careful");
  const std::string text = Written();
  // A line is cut to the room of one log entry, 63 characters unless the log was set up wider.
  EXPECT_THAT(text, HasSubstr(" ERROR "));
  // The library's own setter wrote this line, not a call in the test.
  EXPECT_THAT(text, HasSubstr("(hb_log_set_level#"));
  // The whole text has to match, so both ends of the pattern take in the neighbouring lines.
  EXPECT_THAT(
      text,
      MatchesRegex(
          R"((.|\n)*[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8},[0-9]{3} \?\?\?\?\? [0-9]+@prog\.c\(main#12\): odd(.|\n)*)"));
  EXPECT_THAT(text, HasSubstr("WARN  "));
}

}  // namespace
}  // namespace vorn::test
