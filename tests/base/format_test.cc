#include "base/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "base/build_version.h"
#include "base/check.h"
#include "base/error_text.h"
#include "base/fid.h"
#include "base/ip_addr.h"
#include "base/strings.h"
#include "proto/common.pb.h"
#include "proto/error.pb.h"
#include "proto/msicommon.pb.h"

namespace vorn::fs {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;

TEST(FormatTest, AgreesWithPrintfWhereTheTypesFit) {
  EXPECT_EQ(StrFormat("%d|%5d|%-5d|%05d|%+d|%u|%lld", -1, 2, 3, -4, 5, -1, LLONG_MIN),
            "-1|    2|3    |-0004|+5|4294967295|-9223372036854775808");
  EXPECT_EQ(StrFormat("%x|%02X|%#lx|%#lx|%o|%c|100%%", -1, 10, 255, 0, 8, 'z'),
            "ffffffff|0A|0xff|0|10|z|100%");
  EXPECT_EQ(StrFormat("%.2f|%g|%4s|%-4s|%.2s|%*d", 1.005e2, 0.5, "a", "b", "cde", 3, 7),
            "100.50|0.5|   a|b   |cd|  7");
  EXPECT_EQ(StrFormat("%040d", 1), std::string(39, '0') + "1");
  EXPECT_EQ(StrFormat("%p %p", reinterpret_cast<char*>(0x10), nullptr), "0x10 (nil)");

  const char unterminated[] = {'a', 'b', 'c'};
  EXPECT_EQ(StrFormat("%.*s", 3, unterminated), "abc");
}

TEST(FormatTest, IsSafeWhereTheTypesDoNotFit) {
  EXPECT_EQ(StrFormat("%lld %d %u", int8_t{-3}, int64_t{1} << 40, UINT64_MAX / 2),
            "-3 1099511627776 9223372036854775807");
  EXPECT_EQ(StrFormat("%s %d %.1f", 12, "text", 3), "12 text 3.0");
  EXPECT_EQ(StrFormat("%s %s %s", static_cast<const char*>(nullptr), std::string_view()),
            "(nil)  (missing)");
  EXPECT_EQ(StrFormat("%n %ln %y %d %", 1, 2), "%n %ln %y 1 %");
}

TEST(FormatTest, KnowsFidsStatusesAndWhatHasToString) {
  const Fid fid = {1, 2, UINT32_MAX};
  EXPECT_EQ(StrFormat("%llu.%llu.%llu %s %d", fid, fid.ToMsg(), 9),
            "1.2.4294967295 1.2.4294967295 9");

  const Status stale(ESTALE);
  const std::string pair = "Stale File handle(" + std::to_string(ESTALE) + ") 7";
  EXPECT_EQ(StrFormat("%s(%lld) %d", stale, 7), pair);
  EXPECT_EQ(StrFormat("%s(%lld) %d", stale, stale, 7), pair);
  EXPECT_EQ(StrFormat("%s(%lld) %d", ErrorText(stale), stale.code(), 7), pair);
  EXPECT_EQ(StrFormat("%s %s", IpAddr::V4(1), IpAddr::V4(2)), "0.0.0.1 0.0.0.2");
}

TEST(FidTest, SurvivesTextAndMessage) {
  const Fid fid = {2049, 16, 131074};
  EXPECT_EQ(Fid::Parse(fid.ToString()), fid);
  EXPECT_EQ(Fid::From(fid.ToMsg()), fid);
  for (const char* text : {"1.2", "1.2.3.4", "1..3", "1.2.4294967296", "1.2.3x"}) {
    EXPECT_EQ(Fid::Parse(text), std::nullopt) << text;
  }
}

TEST(ErrorTextTest, PrefersTheSystemsOwnTexts) {
  EXPECT_STREQ(ErrorText(0), "Success");
  EXPECT_STREQ(ErrorText(-ESTALE), "Stale File handle");
  EXPECT_STREQ(ErrorText(20023), "Tiered file");
  for (const int code : {ENOENT, 1054, 20025, 33010, INT_MIN}) {
    EXPECT_STREQ(ErrorText(code), std::strerror(code));
  }
  EXPECT_STREQ(ExtendedErrorText(-1054), std::strerror(1054));
}

TEST(ErrorTextTest, KeepsInStepWithTheSchema) {
  for (int code = MSIErrStart; code <= MSIErrEnd; ++code) {
    EXPECT_EQ(ErrorText(code), MSIErrCode_Name(static_cast<MSIErrCode>(code)));
  }
  EXPECT_EQ(ExtendedErrorText(ErrSecurityPolicyTaggingNotAllowed),
            VornExtendedErrorString().strerrsecuritypolicytaggingnotallowed());
}

TEST(ErrorTextTest, PrintableStringIsCutBetweenEscapes) {
  EXPECT_EQ(DumpPrintableString("a\x01\\"), "a\\x01\\x5c");
  EXPECT_EQ(DumpPrintableString("a\x01\\", 6), "a\\x01");
  EXPECT_EQ(DumpPrintableString("a\x01\\", 5), "a");
  EXPECT_EQ(DumpPrintableString(""), "(nil)");
}

TEST(StringsTest, SplitsAndTrims) {
  EXPECT_THAT(Split(",a,,b", ','), ElementsAre("", "a", "", "b"));
  EXPECT_THAT(Tokenize(" a \tb\n"), ElementsAre("a", "b"));
  EXPECT_EQ(Join(Split(",a,", ','), "+"), "+a+");
  EXPECT_EQ(Trim(" a b\n"), "a b");
  EXPECT_EQ(Trim("  "), "");
}

TEST(StringsTest, ReadsAndWritesNumbers) {
  EXPECT_EQ(ParseNumber<uint8_t>("256"), std::nullopt);
  EXPECT_EQ(ParseLeadingNumber(" 0x1fz", 0), 31);
  EXPECT_EQ(ParseLeadingNumber("z"), std::nullopt);
  EXPECT_EQ(Atoi("99999999999"), INT_MAX);

  const std::tuple<int64_t, size_t, std::string> cases[] = {
      {0, 8, "0"}, {-12345, 4, "345"}, {7, 1, ""}, {INT64_MIN, 32, "-9223372036854775808"}};
  for (const auto& [value, size, text] : cases) {
    char buffer[32];
    EXPECT_EQ(safe_itoa(value, buffer, size), text.size());
    EXPECT_EQ(buffer, text);
  }
}

TEST(BuildVersionTest, HasTheFormThatTheJavaSideCompares) {
  const std::string version = getVornBuildVersion();
  EXPECT_THAT(version, MatchesRegex("([0-9]+\\.){4}[0-9]{14}\\.GA"));
  EXPECT_THAT(getVornBuildVersionId(),
              MatchesRegex("\\$Id: vorn-version: " + version + " [0-9a-f]{40} \\$"));
}

TEST(CheckDeathTest, NamesThePlaceAndTheExpression) {
  EXPECT_DEATH(VORN_CHECK(1 + 1 == 3), "format_test.cc:[0-9]+: TestBody: .*1 \\+ 1 == 3");
}

}  // namespace
}  // namespace vorn::fs
