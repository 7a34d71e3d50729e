/*
 * Hides field values according to a fixed table of masks, which callers search by name or id to
 * get a function to call. Text masks only turn a view into a new string; a shared adapter checks
 * the pointers, reports the length and copies the result out. Numbers, dates and timestamps are
 * instead written straight to the output at their fixed width. A mask function looks at the type
 * code first and gives back a code of its own for types it does not handle.
 */
#include "security/data_mask.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/byte_order.h"
#include "base/format.h"
#include "security/digest.h"

namespace vorn::fs {
namespace {

constexpr int kUnhandledType = -1;
constexpr char kHidden = '*';

constexpr int kString = 3;
constexpr int kDate = 11;       // Days since the epoch.
constexpr int kTimestamp = 13;  // Milliseconds since the epoch.
constexpr int kBinary = 15;

// By type code; 0 for a type that has no fixed width.
constexpr std::array<size_t, 14> kWidthOfType = {0, 0, 1, 0, 1, 2, 4, 8, 4, 8, 0, 8, 8, 8};

using TextMask = Result<std::string> (*)(std::string_view text);

int MaskBytesWith(TextMask mask, const void* in, void* out) {
  if (in == nullptr || out == nullptr) return EINVAL;
  const auto& input = *static_cast<const MaskBytes*>(in);
  auto& output = *static_cast<MaskBytes*>(out);
  if (input.bytes == nullptr && input.length != 0) return EINVAL;

  // The result is built in a string of its own, so input and output may share their bytes.
  const Result<std::string> masked = mask({input.bytes, input.length});
  if (!masked.ok()) return masked.code();
  // The length is stored before the room is checked, so the caller learns it even on ENOSPC. A
  // 64-byte result for a capacity of 10 leaves 64 in `length`.
  const uint32_t capacity = std::exchange(output.length, masked->size());
  if (output.bytes == nullptr) return 0;
  if (capacity < masked->size()) return ENOSPC;
  std::ranges::copy(*masked, output.bytes);
  return 0;
}

// Makes a table-ready function out of a text mask. The mask is a template argument because a plain
// function pointer cannot carry it along.
template <TextMask mask>
int MaskStringsOnly(int type, const void* in, void* out) {
  return type == kString ? MaskBytesWith(mask, in, out) : kUnhandledType;
}

// Turns "Ab-12 c" into "xx*00 x": spaces stay, and so does the length. The cast is needed because
// ispunct() is undefined for negative values other than EOF.
char RedactCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 'x';
  if (c >= '0' && c <= '9') return '0';
  return std::ispunct(static_cast<unsigned char>(c)) ? kHidden : c;
}

Result<std::string> RedactText(std::string_view text) {
  std::string masked(text);
  std::ranges::transform(masked, masked.begin(), RedactCharacter);
  return masked;
}

// Gives zero bytes, as many as the input has.
Result<std::string> RedactBinary(std::string_view bytes) { return std::string(bytes.size(), '\0'); }

int Redact(int type, const void* in, void* out) {
  if (type == kString) return MaskBytesWith(RedactText, in, out);
  if (type == kBinary) return MaskBytesWith(RedactBinary, in, out);
  // The bounds must be tested before the table is indexed. Strings and byte strings have been
  // dealt with above, as they have no fixed width.
  if (type < 0 || type >= std::ssize(kWidthOfType) || kWidthOfType[type] == 0)
    return kUnhandledType;
  if (in == nullptr || out == nullptr) return EINVAL;
  // The input value is not read. A date or timestamp becomes 0, which is the epoch itself.
  std::memset(out, 0, kWidthOfType[type]);
  return 0;
}

// A text of at most `longest_hidden` bytes is hidden whole.
std::string HideMiddle(std::string_view text, size_t first, size_t last, size_t longest_hidden) {
  // `longest_hidden` must be at least `first` + `last`, or the subtraction below could wrap for a
  // short text.
  if (text.size() <= longest_hidden) return std::string(text.size(), kHidden);
  const size_t hidden = text.size() - first - last;
  return std::string(text).replace(first, hidden, hidden, kHidden);
}

// With 0 and 4, "123456789" becomes "*****6789", while "1234" is hidden whole, as showing its last
// four would show everything.
template <size_t first, size_t last>
Result<std::string> ShowEnds(std::string_view text) {
  return HideMiddle(text, first, last, first + last);
}

Result<std::string> MaskEmail(std::string_view text) {
  const size_t at = text.find('@');
  const size_t dot = text.rfind('.');
  // There must be a byte between the '@' and the last dot, and one after that dot. Anything else
  // gets a fixed text, which may be longer than the input and so need more room.
  if (at == text.npos || dot == text.npos || dot <= at + 1 || dot == text.size() - 1) {
    return "x*user@example.com";
  }
  // A user part "orders" becomes "or**rs"; one of up to four bytes is hidden whole.
  const std::string user = HideMiddle(text.substr(0, at), 2, 2, /*longest_hidden=*/4);
  // Covers everything up to the last dot, subdomains included: "example" becomes "e******", and
  // the ending such as ".com" stays readable.
  const std::string domain =
      HideMiddle(text.substr(at + 1, dot - at - 1), 1, 0, /*longest_hidden=*/2);
  return user + '@' + domain + std::string(text.substr(dot));
}

// Gives 64 uppercase hex digits whatever the length of the text, and equal texts give equal
// results.
Result<std::string> HashText(std::string_view text) {
  VORN_ASSIGN(const Sha256Digest digest, sha256(text));
  std::string hex;
  for (const uint8_t byte : digest) StrAppendFormat(&hex, "%02X", byte);
  return hex;
}

// How many days of its Gregorian year lie before `day`, which counts from the epoch.
int64_t DaysIntoYear(int64_t day) {
  using namespace std::chrono;

  // The calendar repeats every 400 years, which brings any day within the library's range.
  constexpr int64_t kDaysIn400Years = 146097;
  // The remainder keeps its sign, so days before 1970 work too: day -1 is 31 December 1969, which
  // has 364 days of its year before it.
  const sys_days date{days{day % kDaysIn400Years}};
  return (date - sys_days{year_month_day{date}.year() / January / 1}).count();
}

// 1 January 00:00:00 UTC, in the units of `time`, or the earliest time that can be written.
int64_t StartOfYear(int64_t time, int64_t units_per_day) {
  // Division rounds toward zero, so times before the epoch need correcting to the day they fall
  // in. For -1 millisecond this gives 86,399,999 into day -1, and the year then starts at
  // -31,536,000,000.
  const int64_t into_day = (time % units_per_day + units_per_day) % units_per_day;
  const int64_t day = time / units_per_day - (time % units_per_day < 0 ? 1 : 0);
  const int64_t into_year = DaysIntoYear(day) * units_per_day + into_day;
  // Raising the time first keeps the subtraction from overflowing; a year that starts too early to
  // be represented yields the smallest value.
  return std::max(time, std::numeric_limits<int64_t>::min() + into_year) - into_year;
}

int MaskDate(int type, const void* in, void* out) {
  constexpr int64_t kMillisPerDay = 86'400'000;
  if (type != kDate && type != kTimestamp) return kUnhandledType;
  if (in == nullptr || out == nullptr) return EINVAL;
  // A date counts whole days, so its unit is 1 and nothing is left over within the day. Day 20000,
  // 4 October 2024, becomes 19723.
  StoreLE(out, StartOfYear(LoadLE<int64_t>(in), type == kDate ? 1 : kMillisPerDay));
  return 0;
}

// The tables are built at compile time, so a code outside the array does not compile.
constexpr std::array<bool, kMaskTypeCodeCount> Types(std::initializer_list<int> codes) {
  std::array<bool, kMaskTypeCodeCount> flags{};
  for (const int code : codes) flags[code] = true;
  return flags;
}

constexpr auto kTextTypes = Types({kString, 17});

// The entry with id n must stand at index n - 1, since the lookup by id indexes the table
// directly.
constexpr datamask datamasks[] = {
    {1, "vnddm_redact", "Replaces all alpha chars with X and numeric chars with 0",
     Types({2, kString, 4, 5, 6, 7, 8, 9, kDate, 12, kTimestamp, kBinary, 17}), Redact},
    {2, "vnddm_last4", "Show only last 4 characters. Replaces all others with 'x'", kTextTypes,
     MaskStringsOnly<ShowEnds<0, 4>>},
    {3, "vnddm_first4", "Show only first 4 characters. Replaces all others with 'x'", kTextTypes,
     MaskStringsOnly<ShowEnds<4, 0>>},
    {4, "vnddm_first6last4", "Show only first 6 and last 4 chars. Replaces others with 'x'",
     kTextTypes, MaskStringsOnly<ShowEnds<6, 4>>},
    {5, "vnddm_email", "Shows first and last 2 chars of username and part of domain", kTextTypes,
     MaskStringsOnly<MaskEmail>},
    {6, "vnddm_hash", "Show the hash of the data", kTextTypes, MaskStringsOnly<HashText>},
    {7, "vnddm_date",
     "Shows only the year portion of the date and will default everything else to Jan 1 and "
     "00:00:00",
     Types({kDate, kTimestamp, 17}), MaskDate},
};

}  // namespace

std::span<const datamask> getAllDataMasks() { return datamasks; }

const datamask* getDataMask(std::string_view name) {
  // Compares the text of the names, not their addresses.
  const datamask* found = std::ranges::find(datamasks, name, &datamask::name);
  return found != std::end(datamasks) ? found : nullptr;
}

const datamask* getDataMask(int id) {
  return id >= 1 && id <= std::ssize(datamasks) ? &datamasks[id - 1] : nullptr;
}

const char* getDataMaskNameFromId(int id) {
  const datamask* mask = getDataMask(id);
  return mask != nullptr ? mask->name : nullptr;
}

}  // namespace vorn::fs
