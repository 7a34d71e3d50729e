/*
 * Checks the values that a document can hold: how decimals print and compare, how values of
 * different types compare, and how a value is cast to the type of an index column. The tests are
 * tables of inputs and exact results, with DecimalOf turning hex bytes into decimals. They share
 * no state, except that the cast test changes the time zone of the process while it runs.
 */
#include <cmath>
#include <optional>

#include "proto/dbserver.pb.h"
#include "rowfmt/doc/index_cast.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/numbers.h"
#include "support/scoped_env.h"

namespace vorn::test {
namespace {

using namespace fs;
using V = DocValue;

// The bytes are a big-endian two's complement number and no bytes mean zero. A positive scale
// moves the decimal point left: FF 6A is -150, and with scale 2 it is -1.50.
Decimal DecimalOf(std::string_view hex, int32_t scale = 0) {
  return Decimal(DecimalValue{.scale = scale, .unscaled = Bytes(hex)});
}

// The hexadecimal form ignores the scale and drops leading zero bytes. FF followed by eight zero
// bytes is -2^64, which no longer fits in 64 bits.
TEST(DecimalTest, PrintsTheUnscaledValue) {
  EXPECT_STREQ(DecimalOf("").AsCStr(), "0x0");
  EXPECT_STREQ(DecimalOf("00 00 0F", 1).AsCStr(), "0xf");
  EXPECT_STREQ(DecimalOf("FF").AsCStr(), "-0x1");
  EXPECT_STREQ(DecimalOf("FF 00 00 00 00 00 00 00 00").AsCStr(), "-0x10000000000000000");
  EXPECT_STREQ(Decimal(INT64_MIN).AsCStr(), "-0x8000000000000000");

  // The full text is -0x1f. As with snprintf, the result is the length needed, 5, while the buffer
  // gets three characters and the terminating null.
  char text[4];
  EXPECT_EQ(Decimal(-31).SPrint(text, sizeof(text)), 5);
  EXPECT_STREQ(text, "-0x");
}

TEST(DecimalTest, PrintsInDecimalNotationWithItsScale) {
  // Trailing zeros that the scale asks for are kept. A scale of -64 is still written out as zeros,
  // while the extreme scales switch to an exponent. The exponent for INT32_MIN is 2147483648, one
  // more than a 32-bit int can hold.
  const struct {
    Decimal value;
    std::string text;
  } cases[] = {
      {DecimalOf(""), "0"},
      {DecimalOf("", 2), "0.00"},
      {DecimalOf("00 00 0F", 1), "1.5"},
      {DecimalOf("FF 6A", 2), "-1.50"},
      {DecimalOf("05", 3), "0.005"},
      {DecimalOf("0F", -2), "1500"},
      {DecimalOf("FF", -64), "-1" + std::string(64, '0')},
      {DecimalOf("FF", INT32_MIN), "-1E2147483648"},
      {DecimalOf("07", INT32_MAX), "7E-2147483647"},
      {Decimal(INT64_MIN), "-9223372036854775808"},
      {DecimalOf("01 00 00 00 00 00 00 00 00 00", 10), "472236648286.9645213696"},
      // Groups of nine digits inside the number keep their zeros.
      {DecimalOf("0D E0 B6 B3 A7 64 00 00"), "1000000000000000000"},
      {DecimalOf("01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
       "340282366920938463463374607431768211456"},
  };
  for (const auto& one : cases) EXPECT_EQ(one.value.AsDecimalCStr(), one.text);
}

TEST(DecimalTest, ComparesExactly) {
  const Decimal ascending[] = {
      DecimalOf("FF", INT32_MIN),
      Decimal(-5),
      DecimalOf("E7", 1),  // -2.5
      Decimal(0),
      DecimalOf("01", INT32_MAX),
      DecimalOf("0F", 1),  // 1.5
      Decimal(2),
      DecimalOf("19", 1),  // 2.5
      DecimalOf("01 00 00 00 00 00 00 00 01"),
      DecimalOf("01 00 00 00 00 00 00 00 02"),
      DecimalOf("02", -19),
      DecimalOf("01", INT32_MIN),
  };
  // Each pair is compared in both directions, and each value with itself. The extreme scales would
  // be hopeless to expand into digits: 1 with scale INT32_MAX must still land between 0 and 1.5.
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      EXPECT_EQ(ascending[i].CompareTo(ascending[j]), ThreeWay(i, j)) << i << " against " << j;
    }
  }
  // The bytes are 10^20, so scale 20 makes exactly 1. Equal values with different scales compare
  // as equal.
  EXPECT_EQ(DecimalOf("05 6B C7 5E 2D 63 10 00 00", 20).CompareTo(Decimal(1)), 0);
  EXPECT_EQ(DecimalOf("00", 3).CompareTo(Decimal(0)), 0);
}

TEST(DocValueTest, ComparesWithinAKind) {
  EXPECT_LT(V::Int8(-1).CompareTo(V::Double(-0.5)), 0);
  EXPECT_LT(V::Int64(INT64_MAX - 1).CompareTo(V::Int64(INT64_MAX)), 0);
  EXPECT_LT(V::Utf8("ab").CompareTo(V::Utf8("abc")), 0);
  // Bytes compare as unsigned. As a signed char, 0x80 would be -128 and sort before "a".
  EXPECT_LT(V::Binary("a").CompareTo(V::Binary("\x80")), 0);
  EXPECT_LT(V::Bool(false).CompareTo(V::Bool(true)), 0);

  // Equals looks at the numeric value across number types, while StronglyEquals also wants the
  // same type. Unlike in IEEE comparison, NaN equals NaN here.
  EXPECT_TRUE(V::Int32(5).Equals(V::Float(5)));
  EXPECT_FALSE(V::Int32(5).StronglyEquals(V::Int64(5)));
  EXPECT_FALSE(V::Double(NAN).Equals(V::Int32(5)));
  EXPECT_TRUE(V::Double(NAN).Equals(V::Double(NAN)));
  EXPECT_FALSE(V::Date(5).Equals(V::Time(5)));

  Arena arena;
  // 0x32 is 50, so with scale 1 it is the same number as 5 with scale 0. A decimal still cannot be
  // compared with a plain integer, and null is not comparable even with itself.
  const V five = V::OfDecimal(arena, {.unscaled = "\x05"});
  EXPECT_TRUE(five.Equals(V::OfDecimal(arena, {.scale = 1, .unscaled = "\x32"})));
  EXPECT_FALSE(five.IsComparableTo(V::Int64(5)) || five.Equals(V::Int64(5)));
  EXPECT_FALSE(V::Null().IsComparableTo(V::Null()));
}

TEST(IndexCastTest, ConvertsAsTheServersDo) {
  // This zone is nine hours east of UTC. The dates and times expected below are in UTC, so a cast
  // that used local time would miss them. The C library has to be told by tzset to read TZ again.
  const ScopedEnv zone("TZ", "EAST-9");
  tzset();

  using To = SIndexInfo;
  constexpr auto kNone = std::nullopt;
  // An empty optional means that the cast is refused, which differs from a cast that gives null.
  // Long integers keep their low bits, so 2^32 + 1 becomes 1. 30 February 2020 rolls over to 1
  // March, day 18322. The digits after the seconds of a timestamp are a count of milliseconds, so
  // 1.5 gives 1005.
  const std::tuple<V, To::CastType, std::optional<V>> cases[] = {
      {V::Null(), To::DATE, V::Null()},
      {V::Null(), To::SHORT, kNone},
      {V::Interval(1), To::STRING, kNone},
      {V::Bool(true), To::STRING, V::Utf8("true")},
      {V::Int8(-3), To::STRING, V::Utf8("-3")},
      {V::Float(0.5), To::STRING, V::Utf8("0.500000")},
      {V::Double(0.1), To::STRING, V::Utf8("0.1000000000000000")},
      {V::Date(0), To::STRING, V::Utf8("1970-01-01")},
      {V::Time(37815025), To::STRING, V::Utf8("10:30:15.025")},
      {V::Timestamp(-1), To::STRING, V::Utf8("1969-12-31T23:59:59.999Z")},
      {V::Binary("abcdefghijklmnopqrstuvwxyz"), To::STRING, V::Utf8("abcdefghijklmnopqrstuvwx")},
      {V::Utf8("12x"), To::INT, kNone},
      {V::Utf8(""), To::INT, V::Int32(0)},
      {V::Int64(4294967297), To::INT, V::Int32(1)},
      {V::Double(-2.9), To::INT, V::Int32(-2)},
      {V::Double(1e300), To::LONG, V::Int64(INT64_MIN)},
      {V::Binary("-010"), To::LONG, V::Int64(-10)},
      {V::Bool(true), To::LONG, V::Int64(1)},
      {V::Bool(true), To::FLOAT, kNone},
      {V::Utf8("1.5e1"), To::FLOAT, V::Float(15)},
      {V::Int16(3), To::DOUBLE, V::Double(3)},
      {V::Utf8("YES"), To::BOOLEAN, V::Bool(true)},
      {V::Utf8("oFf"), To::BOOLEAN, V::Bool(false)},
      {V::Utf8("maybe"), To::BOOLEAN, kNone},
      {V::Binary("yes"), To::BOOLEAN, kNone},
      {V::Double(-0.0), To::BOOLEAN, V::Bool(false)},
      {V::Utf8("2020-02-30"), To::DATE, V::Date(18322)},
      {V::Utf8("2020-02-01x"), To::DATE, kNone},
      {V::Utf8("10:30"), To::TIME, V::Time(37800000)},
      {V::Utf8("10:30:15"), To::TIME, kNone},
      {V::Utf8("10:30:15.250"), To::TIME, V::Time(37815250)},
      {V::Date(9), To::TIME, V::Time(0)},
      {V::Int16(9), To::TIME, kNone},
      {V::Utf8("1970-01-01T00:00:01.5Z"), To::TIMESTAMP, V::Timestamp(1005)},
      {V::Binary("1969-12-31T23:59:59.0Z"), To::TIMESTAMP, V::Timestamp(-1000)},
      {V::Utf8("1970-01-01T00:00:01.5"), To::TIMESTAMP, kNone},
      {V::Date(2), To::TIMESTAMP, V::Timestamp(172800000)},
      {V::Int32(2), To::TIMESTAMP, V::Timestamp(2)},
  };
  Arena arena;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [value, type, expected] = cases[i];
    // The length 25 leaves room for 24 bytes of text: the 26 letters in the table come back
    // without y and z.
    const std::optional<V> cast = CastTo(value, type, 25, arena);
    // This must stop the test on a mismatch, because the next line reads the expected value
    // whenever the cast has one.
    ASSERT_EQ(cast.has_value(), expected.has_value()) << "case " << i;
    EXPECT_TRUE(!cast || cast->StronglyEquals(*expected)) << "case " << i;
  }
}

}  // namespace
}  // namespace vorn::test
