/*
 * Converts a document value to the type of an index column. CastTo picks a converter by target
 * type; where that gives an optional plain C++ value, As turns it into a DocValue. No result means
 * that the value has no form in the wanted type, while a null value stays null. Calendar text is
 * read and written as UTC, and numbers in text are parsed in the C locale, so the host's settings
 * do not change a key.
 */
#include "rowfmt/doc/index_cast.h"

#include <locale.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "base/arena.h"
#include "base/format.h"
#include "base/strings.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/numbers.h"

namespace vorn::fs {
namespace {

using Cast = std::optional<DocValue>;

constexpr int64_t kMillisPerSecond = 1000;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int kFirstTmYear = 1900;

static_assert(static_cast<int>(DocType::kNull) == TYPE_NULL &&
              static_cast<int>(DocType::kArray) == TYPE_ARRAY);

// Keys must not depend on the host's decimal point.
locale_t PlainLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

std::string FixedPoint(double number, int decimals) {
  std::array<char, 512> text;  // The largest double has 309 digits before the point.
  // Sign, 309 digits, point and 16 decimals come to 327 characters, so the buffer cannot run out
  // and the error code needs no test.
  const auto result =
      std::to_chars(text.begin(), text.end(), number, std::chars_format::fixed, decimals);
  return {text.begin(), result.ptr};
}

std::optional<std::string> TemporalText(DocType type, int64_t number) {
  time_t seconds = number / kMillisPerSecond;
  int64_t millis = number % kMillisPerSecond;
  // A date counts days. Its millis are then meaningless, but only the date part is returned.
  if (type == DocType::kDate) seconds = WrappingMul(number, kSecondsPerDay);
  // Division rounds towards zero, so -1 splits into 0 seconds and -1 ms; borrowing a second makes
  // it -1 s and 999 ms, 1969-12-31T23:59:59.999Z.
  if (type == DocType::kTimestamp && millis < 0) {
    --seconds;
    millis += kMillisPerSecond;
  }

  tm utc;
  if (gmtime_r(&seconds, &utc) == nullptr) return std::nullopt;
  // Unsigned, as tm_year may be so near INT_MAX that adding 1900 to an int would overflow.
  const uint32_t year = static_cast<uint32_t>(utc.tm_year) + kFirstTmYear;
  const std::string date = StrFormat("%04u-%02u-%02u", year, utc.tm_mon + 1, utc.tm_mday);
  const std::string time =
      StrFormat("%02u:%02u:%02u.%03i", utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  if (type == DocType::kTimestamp) return StrFormat("%sT%sZ", date, time);
  return type == DocType::kDate ? date : time;
}

std::optional<std::string> TextOf(const DocValue& value) {
  if (value.HasBytes()) return std::string(value.GetBytes());
  if (value.IsInteger()) return std::to_string(value.INT64Value());
  switch (value.GetType()) {
    case DocType::kBoolean:
      return value.BoolValue() ? "true" : "false";
    case DocType::kFloat:
      return FixedPoint(value.DoubleValue(), 6);
    case DocType::kDouble:
      return FixedPoint(value.DoubleValue(), 16);
    case DocType::kDate:
    case DocType::kTime:
    case DocType::kTimestamp:
      return TemporalText(value.GetType(), value.INT64Value());
    default:
      return std::nullopt;
  }
}

Cast ToText(const DocValue& value, size_t size, Arena& arena) {
  const std::optional<std::string> text = TextOf(value);
  if (!text) return std::nullopt;
  // The size counts one byte beyond the text: 5 keeps at most 4 bytes, and 1 keeps none. Zero is
  // handled apart because 0 - 1 would wrap and keep everything. The copy is needed as the string
  // ends with this call.
  return DocValue::Utf8(arena.Copy(std::string_view(*text).substr(0, size > 0 ? size - 1 : 0)));
}

// `parse` is of the strtod kind, and must use up the text.
template <typename Number, typename Parse>
std::optional<Number> ParseWhole(std::string_view bytes, Parse parse) {
  const std::string text(bytes);
  char* end = nullptr;
  const auto number = static_cast<Number>(parse(text.c_str(), &end, PlainLocale()));
  // So 12x is refused, as is text with a zero byte inside, where parsing stops early.
  return end == text.c_str() + text.size() ? std::optional(number) : std::nullopt;
}

long long ParseDecimalDigits(const char* text, char** end, locale_t locale) {
  // Fixes the base, so that ParseWhole can call it like strtod_l. Text beyond 64 bits is clamped
  // by strtoll_l.
  return strtoll_l(text, end, 10, locale);
}

// What does not fit becomes the least integer, as the servers' processors have it.
template <typename Integer>
Integer Truncate(double number) {
  constexpr Integer kLeast = std::numeric_limits<Integer>::min();
  // Built from the least value because that is a power of two, which a double holds exactly,
  // unlike the greatest int64_t. NaN fails both comparisons below and also gives the least value.
  constexpr auto kBound = -static_cast<double>(kLeast);
  return number > -kBound && number < kBound ? static_cast<Integer>(number) : kLeast;
}

template <typename Integer>
std::optional<Integer> ToInteger(const DocValue& value) {
  // Integers skip the double route, which loses digits beyond 2^53. A narrower target keeps the
  // low bits: 5000000000 becomes 705032704 as int32_t.
  if (value.IsInteger() || value.GetType() == DocType::kBoolean) {
    return static_cast<Integer>(value.INT64Value());
  }
  if (value.IsNumber()) return Truncate<Integer>(value.DoubleValue());
  if (value.HasBytes()) return ParseWhole<Integer>(value.GetBytes(), ParseDecimalDigits);
  return std::nullopt;
}

template <typename Real, typename Parse>
std::optional<Real> ToReal(const DocValue& value, Parse parse) {
  if (value.IsInteger()) return static_cast<Real>(value.INT64Value());
  if (value.IsNumber()) return static_cast<Real>(value.DoubleValue());
  if (value.HasBytes()) return ParseWhole<Real>(value.GetBytes(), parse);
  return std::nullopt;
}

std::optional<bool> ToBoolean(const DocValue& value) {
  if (value.GetType() == DocType::kBoolean) return value.BoolValue();
  if (value.IsNumber()) return value.DoubleValue() != 0;
  if (value.GetType() != DocType::kString) return std::nullopt;

  constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"true", "false"}, {"yes", "no"}, {"on", "off"}, {"y", "n"}, {"t", "f"}, {"1", "0"}};
  for (const auto& [yes, no] : kWords) {
    if (EqualsIgnoreCase(value.GetBytes(), yes)) return true;
    if (EqualsIgnoreCase(value.GetBytes(), no)) return false;
  }
  return std::nullopt;
}

// `written` has the year and the month as people write them.
std::optional<int64_t> UtcSeconds(tm written) {
  // The two subtractions below would otherwise overflow an int.
  if (written.tm_year < INT_MIN + kFirstTmYear || written.tm_mon == INT_MIN) return std::nullopt;
  written.tm_year -= kFirstTmYear;
  written.tm_mon -= 1;
  written.tm_wday = -1;  // Stays so on failure, whereas -1 is also a valid result.
  // timegm carries parts that are out of range, so 2023-02-30 becomes 2 March.
  const time_t seconds = timegm(&written);
  return written.tm_wday >= 0 ? std::optional(seconds) : std::nullopt;
}

bool CountsAsMillis(const DocValue& value) {
  return value.GetType() == DocType::kInt || value.GetType() == DocType::kLong;
}

std::optional<int64_t> ToDate(const DocValue& value) {
  if (value.GetType() == DocType::kDate) return value.INT64Value();
  if (value.GetType() != DocType::kString) return std::nullopt;

  tm date = {};
  char extra;
  // The extra %c catches trailing text: 2024-01-05x matches 4 items and is refused.
  const int matched = std::sscanf(std::string(value.GetBytes()).c_str(), "%d-%d-%d%c",
                                  &date.tm_year, &date.tm_mon, &date.tm_mday, &extra);
  const std::optional<int64_t> seconds = matched == 3 ? UtcSeconds(date) : std::nullopt;
  if (!seconds) return std::nullopt;
  // Exact even before 1970, as the time of day is zero: 1969-12-31 is -86400 seconds and gives -1.
  return *seconds / kSecondsPerDay;
}

std::optional<int64_t> ToTime(const DocValue& value) {
  if (value.GetType() == DocType::kTime || CountsAsMillis(value)) return value.INT64Value();
  if (value.GetType() == DocType::kDate) return 0;
  if (value.GetType() != DocType::kString) return std::nullopt;

  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int millis = 0;
  char extra;
  const int matched = std::sscanf(std::string(value.GetBytes()).c_str(), "%d:%d:%d.%d%c", &hours,
                                  &minutes, &seconds, &millis, &extra);
  // Two items are hours and minutes, and four add seconds and milliseconds; five mean text after
  // these.
  if (matched != 2 && matched != 4) return std::nullopt;
  // 01:02:03.004 gives 3723 * 1000 + 4 = 3723004. Starting from int64_t keeps large hours from
  // overflowing.
  return ((int64_t{hours} * 60 + minutes) * 60 + seconds) * kMillisPerSecond + millis;
}

std::optional<int64_t> ToTimestamp(const DocValue& value) {
  if (value.GetType() == DocType::kTimestamp || CountsAsMillis(value)) return value.INT64Value();
  if (value.GetType() == DocType::kDate) {
    return WrappingMul(value.INT64Value(), kSecondsPerDay * kMillisPerSecond);
  }
  if (!value.HasBytes()) return std::nullopt;

  tm time = {};
  int millis = 0;
  char zone;
  const int matched = std::sscanf(std::string(value.GetBytes()).c_str(), "%d-%d-%dT%d:%d:%d.%d%c",
                                  &time.tm_year, &time.tm_mon, &time.tm_mday, &time.tm_hour,
                                  &time.tm_min, &time.tm_sec, &millis, &zone);
  // Needs all eight items, the last being the character after the milliseconds, so
  // 2024-01-05T10:20:30.500 without one gives 7 and is refused.
  const std::optional<int64_t> seconds = matched == 8 ? UtcSeconds(time) : std::nullopt;
  if (!seconds) return std::nullopt;
  return WrappingAdd(WrappingMul(*seconds, kMillisPerSecond), millis);
}

template <typename T>
Cast As(DocValue (*make)(T), std::optional<T> converted) {
  return converted ? Cast(make(*converted)) : std::nullopt;
}

}  // namespace

std::optional<DocValue> CastTo(const DocValue& value, SIndexInfo_CastType type, size_t size,
                               Arena& arena) {
  const auto unless_null = [&](Cast cast) {
    // Tells a null, which casts to null for each type listed below, from a value that could not be
    // cast, which gives nothing.
    return value.GetType() == DocType::kNull ? DocValue::Null() : cast;
  };
  switch (type) {
    case SIndexInfo::STRING:
      return unless_null(ToText(value, size, arena));
    case SIndexInfo::INT:
      return unless_null(As(DocValue::Int32, ToInteger<int32_t>(value)));
    case SIndexInfo::LONG:
      return unless_null(As(DocValue::Int64, ToInteger<int64_t>(value)));
    case SIndexInfo::FLOAT:
      return unless_null(As(DocValue::Float, ToReal<float>(value, strtof_l)));
    case SIndexInfo::DOUBLE:
      return unless_null(As(DocValue::Double, ToReal<double>(value, strtod_l)));
    case SIndexInfo::BOOLEAN:
      return unless_null(As(DocValue::Bool, ToBoolean(value)));
    case SIndexInfo::DATE:
      return unless_null(As(DocValue::Date, ToDate(value)));
    case SIndexInfo::TIME:
      return unless_null(As(DocValue::Time, ToTime(value)));
    case SIndexInfo::TIMESTAMP:
      return unless_null(As(DocValue::Timestamp, ToTimestamp(value)));
    default:
      return std::nullopt;
  }
}

}  // namespace vorn::fs
