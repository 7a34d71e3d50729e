/*
 * Runs the data masks over texts, fixed-width values and dates, and checks how masks are looked
 * up. Text masks follow a two-step protocol, a call that reports the length and a call that fills
 * the buffer, which the helper Masked walks through for each case. Fixed-width values are instead
 * passed as plain pointers to the same function, with the type number telling it how to read them.
 */
#include "security/data_mask.h"

#include <gmock/gmock.h>

#include <string>

namespace vorn::fs {
namespace {

// Type numbers passed to the mask functions; they also index supportedTypes in the last test.
constexpr int kString = 3;
constexpr int kDate = 11;
constexpr int kTimestamp = 13;
constexpr int kBinary = 15;

// Asks for the length first, and sees that one byte less is refused.
std::string Masked(std::string_view mask_name, std::string text, int type = kString) {
  const MaskFunction mask = getDataMask(mask_name)->maskFn;
  const MaskBytes in{text.data(), static_cast<uint32_t>(text.size())};
  MaskBytes out;
  EXPECT_EQ(mask(type, &in, &out), 0);

  std::string result(out.length, '?');
  // The text must mask to at least one byte, since a length of 0 would wrap around here.
  out = {result.data(), out.length - 1};
  // The refused call must leave the buffer alone and set out.length back to the full size, because
  // the next two checks rely on that length.
  EXPECT_EQ(mask(type, &in, &out), ENOSPC);
  EXPECT_EQ(result, std::string(out.length, '?'));
  EXPECT_EQ(mask(type, &in, &out), 0);
  return result;
}

TEST(DataMask, Texts) {
  // A text no longer than the part to be kept is hidden entirely: last4 turns 1234 into four stars
  // but leaves 6789 of nine digits. An email keeps two characters at each end of a long enough
  // local part and the domain from its last dot; input that is no proper address becomes one fixed
  // address.
  const std::array<const char*, 3> cases[] = {
      {"vnddm_redact", "Ab-12 z", "xx*00 x"},
      {"vnddm_last4", "1234", "****"},
      {"vnddm_last4", "123456789", "*****6789"},
      {"vnddm_first4", "12345", "1234*"},
      {"vnddm_first6last4", "0123456789", "**********"},
      {"vnddm_first6last4", "0123456789abcdef", "012345******cdef"},
      {"vnddm_email", "john.doe@mail.example.org", "jo****oe@m***********.org"},
      {"vnddm_email", "abcd@ef.g", "****@**.g"},
      {"vnddm_email", "no.at", "x*user@example.com"},
      {"vnddm_email", "a.b@c", "x*user@example.com"},
      {"vnddm_email", "a@.b", "x*user@example.com"},
      {"vnddm_email", "a@b.", "x*user@example.com"},
      {"vnddm_hash", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
  };
  for (const auto& [mask, text, masked] : cases) EXPECT_EQ(Masked(mask, text), masked);
  EXPECT_EQ(Masked("vnddm_redact", "abc", kBinary), std::string(3, '\0'));
}

TEST(DataMask, RedactionZeroesExactlyTheTypesWidth) {
  // Pairs of type number and width in bytes, where width 0 marks a type the mask refuses with -1.
  const std::pair<int, size_t> widths[] = {{2, 1},  {4, 1},  {5, 2},  {6, 4},  {7, 8},
                                           {8, 4},  {9, 8},  {11, 8}, {12, 8}, {13, 8},
                                           {-1, 0}, {10, 0}, {17, 0}};
  for (const auto& [type, width] : widths) {
    std::string value(9, 'v');
    EXPECT_EQ(getDataMask(1)->maskFn(type, value.data(), value.data()), width == 0 ? -1 : 0);
    // The first surviving 'v' sits at index width, which shows that neither fewer nor more bytes
    // were cleared. Nine bytes leave one beyond the widest type, and a refused type leaves index
    // 0.
    EXPECT_EQ(value.find('v'), width) << type;
  }
}

TEST(DataMask, DatesBecomeTheFirstOfJanuaryInEveryTimeZone) {
  // Dates count days from 1970 and timestamps count milliseconds. Day 400 falls in 1971 and goes
  // back to 365, and day -1 falls in 1969 and goes back to -365. The smallest timestamp comes back
  // unchanged.
  const std::tuple<int, int64_t, int64_t> cases[] = {
      {kDate, 0, 0},
      {kDate, 365, 365},
      {kDate, 400, 365},
      {kDate, -1, -365},
      {kDate, 47847, 47847},                       // 2101 begins after a year of 365 days.
      {kTimestamp, 1718456709042, 1704067200000},  // 2024-06-15
      {kTimestamp, 1704067199999, 1672531200000},
      {kTimestamp, -1, -31536000000},
      {kTimestamp, INT64_MIN, INT64_MIN},
  };
  for (const char* zone : {"UTC0", "PST8", "JST-9"}) {
    setenv("TZ", zone, 1);
    // The C library takes up the changed TZ here, and the results must not move with it.
    tzset();
    for (const auto& [type, value, expected] : cases) {
      // No row expects 1, so an output that was never written is noticed.
      int64_t masked = 1;
      EXPECT_EQ(getDataMask("vnddm_date")->maskFn(type, &value, &masked), 0);
      EXPECT_EQ(masked, expected) << value;
    }
  }
}

TEST(DataMask, LookupAndBadArguments) {
  MaskBytes out;
  for (const datamask& mask : getAllDataMasks()) {
    EXPECT_EQ(getDataMask(mask.id), getDataMask(mask.name));
    EXPECT_EQ(mask.maskFn(0, &out, &out), -1);
    // The null check is reached only with a type the mask supports, so kDate stands in where
    // strings are not supported.
    EXPECT_EQ(mask.maskFn(mask.supportedTypes[kString] ? kString : kDate, nullptr, &out), EINVAL);
  }
  EXPECT_STREQ(getDataMaskNameFromId(7), "vnddm_date");
  EXPECT_FALSE(isValidDataMask(0) || isValidDataMask(8) || isValidDataMask("VNDDM_HASH"));
}

}  // namespace
}  // namespace vorn::fs
