/*
 * Turns the textual arguments of a filter call into the serialized protobuf message of its class,
 * and finds the table row that says how. A row joins a name, a type id and a builder; the lookup
 * functions at the end hand out rows, and a builder takes a filter and an output string. It checks
 * the argument count where the class limits it, passes the arguments through the small readers
 * into a message, and serializes last, so a refused argument returns false with the output string
 * untouched. The tables are constant and the builders keep nothing between calls.
 */
#include "table/filter/filter_types.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "base/format.h"
#include "base/trace.h"
#include "proto/dbfilters.pb.h"
#include "table/filter/filter_args.h"

namespace vorn::fs {
namespace {

using Args = std::vector<std::string>;

// The count messages, as the classes have always written them.
constexpr const char* kErrorCount = "ERROR: Filter '%s' num args %d invalid, expected %d";
// Each of the four formats must take the filter's name, the count given and the count expected, in
// that order, since CountIs passes those three to whichever one it is handed.
constexpr const char* kErrorCountLine = "ERROR: Filter '%s' num args %d invalid, expected %d\n";
constexpr const char* kErrorCountMixed = "Error: Filter '%s' num args %d invalid, expected %d\n";
constexpr const char* kPlainCount = "Filter '%s' num args %d invalid, expected %d";

// Builders that accept a range of counts call this only once they know the count is wrong, to
// trace it and return false in one step: a KeyOnlyFilter with two arguments arrives here with
// expected 1.
bool CountIs(const VornCFilter& filter, size_t expected, const char* format) {
  if (filter.args().size() == expected) return true;
  VORN_ERROR(LibTableApi, format, filter.name(), filter.args().size(), expected);
  return false;
}

// SerializeToString replaces what the string held. A message with no field set gives zero bytes,
// so success must be read from the return value and not from the size of the state.
bool Serialize(const google::protobuf::MessageLite& message, std::string* state) {
  return message.SerializeToString(state);
}

// The readers below leave a field unset for an empty argument, unless `required`, and trace the
// filter's own failure message for one that cannot be read.
template <typename Set>
bool ReadBytes(const std::string& arg, const char* label, Set set) {
  // In a filter text an empty argument is written '' because bare commas add no argument at all.
  // Here it counts as read, and the field stays unset rather than set to an empty value.
  if (arg.empty()) return true;
  VORN_DEBUG(LibTableApi, "%s: %s", label, DumpPrintableString(arg, 65));
  set(arg);
  return true;
}

// The setter runs only for a value that was read, so a failure leaves the message's field alone.
// The failure text is itself the trace format and gets no arguments, so it must hold no percent
// sign. Through std::to_string one trace format serves integers, floats and flags; a bool is
// promoted to int and traces as 1 or 0.
template <typename Value, typename Set>
bool ReadValue(std::optional<Value> value, const char* label, const char* failure, Set set) {
  if (!value) {
    VORN_ERROR(LibTableApi, failure);
    return false;
  }
  VORN_DEBUG(LibTableApi, "%s: %s", label, std::to_string(*value));
  set(*value);
  return true;
}

// Only an empty argument leaves the field unset. Text without digits, such as abc, is read as atoi
// reads it and sets the field to 0.
template <typename Set>
bool ReadSmall(std::string_view arg, const char* label, const char* failure, Set set) {
  return arg.empty() || ReadValue(ReadSmallInteger(arg), label, failure, set);
}

// Unlike ReadSmall, this has no test for an empty argument: ReadLongInteger wants at least one
// digit, so empty text is a failure. A caller that allows an empty argument must test for it
// first, as BuildPage does.
template <typename Set>
bool ReadLong(std::string_view arg, const char* label, const char* failure, Set set) {
  return ReadValue(ReadLongInteger(arg), label, failure, set);
}

// With `required`, an empty argument goes on to getBool, which accepts nothing but the two words
// and so refuses it.
template <typename Set>
bool ReadBool(std::string_view arg, const char* label, const char* failure, Set set,
              bool required = false) {
  if (arg.empty() && !required) return true;
  bool value = false;
  // The condition of ?: is fully evaluated before either branch, so `value` is copied only after
  // getBool has filled it.
  return ReadValue(getBool(arg, &value) == 0 ? std::optional(value) : std::nullopt, label, failure,
                   set);
}

// The compare operator and the comparator of a compare filter; either may be absent or empty.
bool ReadCompareFilter(FilterComparatorProto* compare, const std::string* op,
                       const std::string* comparator) {
  // A null pointer means the argument was not written, and it is treated like an empty one.
  // mutable_comparator() marks the submessage as present, so it is called only when there is a
  // comparator to put in it.
  if (op != nullptr && !op->empty() && !setCompareOp(compare, *op).ok()) return false;
  return comparator == nullptr || comparator->empty() ||
         setComparatorProto(compare->mutable_comparator(), *comparator).ok();
}

// ---- The builders, one for each class that a call can make ----------------------------------

// The classes of exactly one argument: `read` puts it into the message, or traces why it cannot.
template <typename Message, typename Read>
bool BuildSingle(const VornCFilter& filter, std::string* state, const char* count, Read read) {
  // The count is checked first because args()[0] needs an element to exist. An empty argument
  // still succeeds: ColumnPrefixFilter('') serializes a message whose prefix is unset.
  if (!CountIs(filter, 1, count)) return false;
  Message message;
  return read(message, filter.args()[0]) && Serialize(message, state);
}

bool BuildColumnCountGet(const VornCFilter& filter, std::string* state) {
  return BuildSingle<ColumnCountGetFilterProto>(
      filter, state, kErrorCountLine, [](auto& message, const std::string& arg) {
        return ReadSmall(arg, "Limit", "Could not retrieve limit",
                         [&](int32_t v) { message.set_limit(v); });
      });
}

bool BuildColumnPrefix(const VornCFilter& filter, std::string* state) {
  return BuildSingle<ColumnPrefixFilterProto>(
      filter, state, kErrorCount, [](auto& message, const std::string& arg) {
        return ReadBytes(arg, "Prefix", [&](const std::string& v) { message.set_prefix(v); });
      });
}

bool BuildInclusiveStop(const VornCFilter& filter, std::string* state) {
  return BuildSingle<InclusiveStopFilterProto>(
      filter, state, kErrorCount, [](auto& message, const std::string& arg) {
        return ReadBytes(arg, "Stop row", [&](const std::string& v) { message.set_stoprowkey(v); });
      });
}

// The second field is sent as 0 in every case.
bool BuildPage(const VornCFilter& filter, std::string* state) {
  return BuildSingle<PageFilterProto>(
      filter, state, kPlainCount, [](auto& message, const std::string& arg) {
        message.set_option2(0);
        // The empty test stands here because ReadLong would refuse an empty argument; with it,
        // PageFilter('') is sent with the page size unset.
        return arg.empty() ||
               ReadLong(arg, "Page size", "Could not retrieve page size",
                        [&](uint64_t v) { message.set_pagesize(static_cast<int64_t>(v)); });
      });
}

bool BuildPrefix(const VornCFilter& filter, std::string* state) {
  return BuildSingle<PrefixFilterProto>(
      filter, state, kPlainCount, [](auto& message, const std::string& arg) {
        return ReadBytes(arg, "Prefix", [&](const std::string& v) { message.set_prefix(v); });
      });
}

bool BuildRandomRow(const VornCFilter& filter, std::string* state) {
  return BuildSingle<RandomRowFilterProto>(
      filter, state, kPlainCount, [](auto& message, const std::string& arg) {
        // ReadFloat gives 0 for text that does not start with a number, so abc sets the chance to
        // 0, while '' leaves it unset.
        return arg.empty() || ReadValue(ReadFloat(arg), "Chance", "Could not retrieve chance",
                                        [&](float v) { message.set_chance(v); });
      });
}

bool BuildUniquePrefixLen(const VornCFilter& filter, std::string* state) {
  return BuildSingle<UniquePrefixLenFilterProto>(
      filter, state, kErrorCount, [](auto& message, const std::string& arg) {
        return ReadSmall(arg, "Unique length", "Could not retrieve uniqueLen",
                         [&](int32_t v) { message.set_uniquelen(v); });
      });
}
// ---------------------------------------

bool BuildColumnPagination(const VornCFilter& filter, std::string* state) {
  if (!CountIs(filter, 2, kErrorCountMixed)) return false;
  ColumnPaginationFilterProto message;
  // The && chain reads limit, then offset, and stops at the first failure.
  // ColumnPaginationFilter(10, '') sets limit to 10 and leaves offset unset.
  return ReadSmall(filter.args()[0], "Limit", "Could not retrieve limit",
                   [&](int32_t v) { message.set_limit(v); }) &&
         ReadSmall(filter.args()[1], "Offset", "Could not retrieve offset",
                   [&](int32_t v) { message.set_offset(v); }) &&
         Serialize(message, state);
}

// A bound's inclusive flag is read only when the bound is given.
bool BuildColumnRange(const VornCFilter& filter, std::string* state) {
  // All four arguments must be written, an open bound as ''. ColumnRangeFilter('', x, 'm', true)
  // skips the first pair, so x is never examined, then sets the upper bound to m with its flag
  // true.
  if (!CountIs(filter, 4, kErrorCountLine)) return false;
  const Args& args = filter.args();
  ColumnRangeFilterProto message;
  if (!args[0].empty()) {
    message.set_mincolumn(args[0]);
    if (!ReadBool(args[1], "Min inclusive", "Could not retrieve minInclusive",
                  [&](bool v) { message.set_mincolumninclusive(v); })) {
      return false;
    }
  }
  if (!args[2].empty()) {
    message.set_maxcolumn(args[2]);
    if (!ReadBool(args[3], "Max inclusive", "Could not retrieve maxInclusive",
                  [&](bool v) { message.set_maxcolumninclusive(v); })) {
      return false;
    }
  }
  return Serialize(message, state);
}

// Family and qualifier are required; the flag, the operator and the comparator follow when given.
bool BuildDependentColumn(const VornCFilter& filter, std::string* state) {
  const Args& args = filter.args();
  // The expected count of 2 is the minimum; CountIs cannot succeed here and serves to trace the
  // refusal.
  if (args.size() < 2) return CountIs(filter, 2, kErrorCount);
  DependentColumnFilterProto message;
  // Taking the mutable pointer marks the compare message as present, even when neither an operator
  // nor a comparator follows. The pointer belongs to `message`.
  FilterComparatorProto* compare = message.mutable_filtercomparator();
  // The results of these two calls can be ignored, since ReadBytes returns true on both of its
  // paths.
  ReadBytes(args[0], "Family", [&](const std::string& v) { message.set_columnfamily(v); });
  ReadBytes(args[1], "Qualifier", [&](const std::string& v) { message.set_columnqualifier(v); });
  if (args.size() >= 3 &&
      !ReadBool(args[2], "Drop dependent column", "Could not retrieve dropDependentColumn",
                [&](bool v) { message.set_dropdependentcolumn(v); })) {
    return false;
  }
  return ReadCompareFilter(compare, args.size() >= 4 ? &args[3] : nullptr,
                           args.size() == 5 ? &args[4] : nullptr) &&
         Serialize(message, state);
}

// FamilyFilter, QualifierFilter, RowFilter and ValueFilter: an operator and a comparator.
template <typename Message, const char* const* kCount>
bool BuildCompare(const VornCFilter& filter, std::string* state) {
  // kCount is the address of a named format pointer because a string literal cannot itself be a
  // template argument.
  if (!CountIs(filter, 2, *kCount)) return false;
  Message message;
  return ReadCompareFilter(message.mutable_filtercomparator(), &filter.args()[0],
                           &filter.args()[1]) &&
         Serialize(message, state);
}

// Arguments are neither counted nor read, so a call that has some builds the same message as one
// without.
bool BuildFirstKeyOnly(const VornCFilter&, std::string* state) {
  return Serialize(FirstKeyOnlyFilterProto(), state);
}

// Any number of qualifiers is accepted, none included. Empty ones are added too, unlike in
// BuildMultipleColumnPrefix, which drops them.
bool BuildFirstKeyValueMatchingQualifiers(const VornCFilter& filter, std::string* state) {
  FirstKeyValueMatchingQualifiersFilterProto message;
  for (const std::string& qualifier : filter.args()) message.add_qualifiers(qualifier);
  return Serialize(message, state);
}

bool ReadFuzzyPair(std::string_view key, std::string_view info, BytesBytesPairProto* pair) {
  // Emptiness needs its own test, as two empty strings would pass the comparison of lengths below.
  if (key.empty() || info.empty()) {
    VORN_ERROR(LibTableApi, "Unable to read row-key(length: %d), fuzzy info(length: %d)",
               key.size(), info.size());
    return false;
  }
  if (key.size() != info.size()) {
    VORN_ERROR(LibTableApi,
               "The length of row-key(length: %d) and fuzzy info byte array(length: %d) are not "
               "equal",
               key.size(), info.size());
    return false;
  }
  std::string mask(info.size(), '\0');
  for (size_t i = 0; i < info.size(); ++i) {
    if (info[i] != '0' && info[i] != '1') {
      VORN_ERROR(LibTableApi, "Fuzzy info byte array incorrect, only '0's and '1's allowed");
      return false;
    }
    // The mask holds byte values, not digits: the text 0110 becomes the bytes 0, 1, 1, 0, one for
    // each byte of the key.
    mask[i] = static_cast<char>(info[i] - '0');
  }
  pair->set_first(key.data(), key.size());
  pair->set_second(std::move(mask));
  return true;
}

bool BuildFuzzyRow(const VornCFilter& filter, std::string* state) {
  const Args& args = filter.args();
  // Zero is a multiple of 2, so an empty list is tested apart. The even count is what keeps args[i
  // + 1] in range in the loop below.
  if (args.empty() || args.size() % 2 != 0) {
    VORN_ERROR(LibTableApi,
               "Error: Filter '%s' num args %d invalid, expected non-zero multiple of 2",
               filter.name(), args.size());
    return false;
  }
  FuzzyRowFilterProto message;
  for (size_t i = 0; i < args.size(); i += 2) {
    // add_fuzzykeys() appends the pair before it is checked; a failure leaves it unfilled, which
    // does no harm because the whole message is then dropped.
    if (!ReadFuzzyPair(args[i], args[i + 1], message.add_fuzzykeys())) return false;
  }
  return Serialize(message, state);
}

bool BuildKeyOnly(const VornCFilter& filter, std::string* state) {
  if (filter.args().size() > 1) return CountIs(filter, 1, kPlainCount);
  KeyOnlyFilterProto message;
  return (filter.args().empty() ||
          ReadBool(filter.args()[0], "Length as value", "Could not lenAsVal",
                   [&](bool v) { message.set_lenasval(v); })) &&
         Serialize(message, state);
}

// A prefix compares over the length of the shorter of the two, so a prefix and its extensions are
// equal and keep the order written.
bool PrefixLess(std::string_view a, std::string_view b) {
  // substr clamps its count, so both sides are cut to the shorter length. This equality is not
  // transitive: a equals both ab and ac, yet ab is less than ac. std::sort needs a strict weak
  // ordering and so must not be given this function.
  return a.substr(0, b.size()) < b.substr(0, a.size());
}

bool BuildMultipleColumnPrefix(const VornCFilter& filter, std::string* state) {
  std::vector<std::string_view> untaken;
  for (const std::string& arg : filter.args()) {
    if (!arg.empty()) untaken.emplace_back(arg);
  }
  MultipleColumnPrefixFilterProto message;
  // Each round takes the least remaining prefix; the strict comparison keeps the earliest among
  // equals, and erase keeps the rest in order. Written as b, ab, a, the rounds take ab (a equals
  // it but comes later), then a, then b. Duplicates stay. The views point into the filter's own
  // arguments, which outlive the loop.
  while (!untaken.empty()) {
    auto candidate = untaken.begin();
    for (auto other = candidate + 1; other != untaken.end(); ++other) {
      if (PrefixLess(*other, *candidate)) candidate = other;
    }
    message.add_prefixes(candidate->data(), candidate->size());
    untaken.erase(candidate);
  }
  return Serialize(message, state);
}

// Family, qualifier, operator and comparator, and optionally both flags; this count message has
// always gone to standard output.
bool ReadSingleColumnValue(const VornCFilter& filter, SingleColumnValueFilterProto* message) {
  const Args& args = filter.args();
  // The two flags come together or not at all, so five arguments are refused.
  if (args.size() != 4 && args.size() != 6) {
    PrintFormatted(stdout, "ERROR: Filter '%s' num args %d invalid, expected 4 or 6\n",
                   {filter.name(), args.size()});
    return false;
  }
  ReadBytes(args[0], "Family", [&](const std::string& v) { message->set_columnfamily(v); });
  ReadBytes(args[1], "Qualifier", [&](const std::string& v) { message->set_columnqualifier(v); });
  if (!ReadCompareFilter(message->mutable_filtercomparator(), &args[2], &args[3])) return false;
  // Both flags are read as required: once six arguments are given, '' for either one refuses the
  // filter instead of leaving the flag unset.
  return args.size() == 4 ||
         (ReadBool(
              args[4], "Filter if missing", "Could not retrieve filterIfMissing",
              [&](bool v) { message->set_filterifmissing(v); }, true) &&
          ReadBool(
              args[5], "Latest version only", "Could not retrieve latestVersionOnly",
              [&](bool v) { message->set_latestversiononly(v); }, true));
}

bool BuildSingleColumnValue(const VornCFilter& filter, std::string* state) {
  SingleColumnValueFilterProto message;
  return ReadSingleColumnValue(filter, &message) && Serialize(message, state);
}

bool BuildSingleColumnValueExclude(const VornCFilter& filter, std::string* state) {
  SingleColumnValueExcludeFilterProto message;
  // This class's message wraps that of SingleColumnValueFilter, so the shared reader fills the
  // nested message in place.
  return ReadSingleColumnValue(filter, message.mutable_singlecolumnvaluefilter()) &&
         Serialize(message, state);
}

bool BuildTimestamps(const VornCFilter& filter, std::string* state) {
  TimestampsFilterProto message;
  for (const std::string& arg : filter.args()) {
    // One unreadable timestamp, an empty one included, refuses the whole filter. No arguments at
    // all gives a message without timestamps.
    if (!ReadLong(arg, "Timestamp", "Could not retrieve timestamp",
                  [&](uint64_t v) { message.add_timestamps(static_cast<int64_t>(v)); })) {
      return false;
    }
  }
  return Serialize(message, state);
}

template <typename Message>
bool BuildEmpty(const VornCFilter&, std::string* state) {
  return Serialize(Message(), state);
}

// Ordered by name, byte-wise, for the search. The while wrapper's name has always been spelt so.
constexpr std::array<FilterType, 32> kFilterTypes{{
    {"BinaryComparator", kBinaryComparatorTypeId, nullptr},
    {"BinaryPrefixComparator", kBinaryPrefixComparatorTypeId, nullptr},
    {"BitComparator", 0x6d0837d5, nullptr},
    {"ColumnCountGetFilter", 0x186c38c3, BuildColumnCountGet},
    {"ColumnPaginationFilter", 0x8285f556, BuildColumnPagination},
    {"ColumnPrefixFilter", 0x9c81c84e, BuildColumnPrefix},
    {"ColumnRangeFilter", 0x1aad36f1, BuildColumnRange},
    {"DependentColumnFilter", 0x1327171f, BuildDependentColumn},
    {"FamilyFilter", 0x80e32faa, BuildCompare<FamilyFilterProto, &kErrorCount>},
    {"FilterList", kFilterListTypeId, nullptr},
    {"FirstKeyOnlyFilter", 0xf1482e61, BuildFirstKeyOnly},
    {"FirstKeyValueMatchingQualifiersFilter", 0x27a7bb52, BuildFirstKeyValueMatchingQualifiers},
    {"FuzzyRowFilter", 0xd5cd0f36, BuildFuzzyRow},
    {"InclusiveStopFilter", 0xe73dbdb8, BuildInclusiveStop},
    {"IndexRowFilter", 0x17544506, nullptr},
    {"KeyOnlyFilter", 0xbe2b7415, BuildKeyOnly},
    {"MultipleColumnPrefixFilter", 0x4705b87e, BuildMultipleColumnPrefix},
    {"NullComparator", 0x8543f5eb, nullptr},
    {"PageFilter", 0x36affe15, BuildPage},
    {"PrefixFilter", 0xe560ec58, BuildPrefix},
    {"QualifierFilter", 0xe56c8254, BuildCompare<QualifierFilterProto, &kPlainCount>},
    {"RandomRowFilter", 0x69918e01, BuildRandomRow},
    {"RegexStringComparator", kRegexStringComparatorTypeId, nullptr},
    {"RowFilter", 0x469dbd04, BuildCompare<RowFilterProto, &kPlainCount>},
    {"SingleColumnValueExcludeFilter", 0x8f3d668d, BuildSingleColumnValueExclude},
    {"SingleColumnValueFilter", 0x3d83d73d, BuildSingleColumnValue},
    {"SkipFilter", kSkipFilterTypeId, nullptr},
    {"SubstringComparator", kSubstringComparatorTypeId, nullptr},
    {"TimestampsFilter", 0xf97998a3, BuildTimestamps},
    {"UniquePrefixLenFilter", 0xef8e637c, BuildUniquePrefixLen},
    {"ValueFilter", 0xac0ecadb, BuildCompare<ValueFilterProto, &kErrorCount>},
    {"WhileMatchFiter", kWhileFilterTypeId, nullptr},
}};

// FindFilterName's binary search would miss names in an unsorted table; with this check a row
// added out of place stops the build.
static_assert(std::ranges::is_sorted(kFilterTypes, {}, &FilterType::name));

// Indexed by VornCFilter::Constant. The language cannot name them.
constexpr std::array<FilterType, 3> kConstantTypes{{
    {"KeySamplingFilter", 0x78b67b90, BuildEmpty<KeySamplingFilterProto>},
    {"AlwaysFalseFilter", 0x1ba715fe, BuildEmpty<AlwaysFalseFilterProto>},
    {"AlwaysTrueFilter", 0x9b8562c3, BuildEmpty<AlwaysTrueFilterProto>},
}};

}  // namespace

const FilterType* FindFilterName(std::string_view name) {
  // lower_bound gives the first name not less than the one sought, so the name must still be
  // compared: PageFilters lands on PrefixFilter and gives null. Matching is case-sensitive. A row
  // whose builder is null is returned as well, so a caller must test `build` before calling it.
  const auto* found = std::ranges::lower_bound(kFilterTypes, name, {}, &FilterType::name);
  return found != kFilterTypes.end() && found->name == name ? found : nullptr;
}

const FilterType* FindFilterType(uint32_t typeId) {
  // The table is ordered by name, so an id needs a linear scan. A row without a builder counts as
  // not found, which means that a non-null result can be built. kConstantTypes is not searched.
  const auto* found = std::ranges::find(kFilterTypes, typeId, &FilterType::typeId);
  return found != kFilterTypes.end() && found->build != nullptr ? found : nullptr;
}

const FilterType& ConstantFilterType(VornCFilter::Constant kind) {
  // The enumerator's value is used as the index with no range check, so a new Constant needs its
  // row at the same position in kConstantTypes.
  return kConstantTypes[static_cast<size_t>(kind)];
}

}  // namespace vorn::fs
