// What each filter call sends, and what it refuses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proto/dbfilters.pb.h"
#include "support/log_capture.h"
#include "support/stream_capture.h"
#include "table/filter/filter.h"
#include "table/filter/filter_serializer.h"

namespace vorn::fs {
namespace {

using test::LogCapture;

// Wraps a filter's message the way it is sent: the type id as text, and the message's own bytes as
// the state. Nested filters repeat this wrapping at each level.
std::string Envelope(uint32_t typeId, const google::protobuf::MessageLite& message) {
  FilterMsg envelope;
  envelope.set_id(TypeIdText(typeId));
  envelope.set_serializedstate(message.SerializeAsString());
  return envelope.SerializeAsString();
}

// A compare filter as the parser makes it, from its operator and a comparator.
void SetCompare(FilterComparatorProto* compare, CompareOpProto op, const Comparator& comparator) {
  // Always sets the operator, so a case that expects none has to fill in the comparator by hand.
  compare->set_compareop(op);
  // The comparator is named by the text of its type id, not by the word used in the call, so short
  // and full spellings give the same bytes.
  compare->mutable_comparator()->set_name(TypeIdText(comparator.typeId));
  compare->mutable_comparator()->set_serializedcomparator(comparator.serialized);
}

struct MessageCase {
  const char* text;
  // Being a function, it hides the message type, which differs from case to case, and builds the
  // bytes only when the test calls it.
  std::function<std::string()> expected;  // the encoded FilterMsg
};

class FilterMessage : public testing::TestWithParam<MessageCase> {};

// Parses the text and compares encoded bytes rather than fields. That also fixes the order of
// repeated values and tells a field that was set to its default from one left unset, wherever the
// message records the difference.
TEST_P(FilterMessage, EncodesItsArguments) {
  FilterSerializer serializer(GetParam().text);
  const FilterMsg* message = serializer.parseFilter();
  // A refused call gives null, so this must stop the test before the message is read.
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->SerializeAsString(), GetParam().expected());
}

// Makes the expected encoding from a type id and a function that fills in the message. The fill
// functions take auto&, so each case names its message type once.
template <typename Message, typename Fill>
std::function<std::string()> Sends(uint32_t typeId, Fill fill) {
  // Captures by value, because the returned function runs long after the arguments of this call
  // are gone.
  return [typeId, fill] {
    Message message;
    fill(message);
    return Envelope(typeId, message);
  };
}

// For calls whose message has no field set. FirstKeyOnlyFilter('ignored', 2) belongs here because
// its arguments leave no trace, and PrefixFilter('') because an empty prefix is left out.
template <typename Message>
std::function<std::string()> SendsEmpty(uint32_t typeId) {
  return [typeId] { return Envelope(typeId, Message()); };
}

// The first cases show that a column count is read leniently: '12abc' gives 12, 'abc' gives 0, and
// a leading space and a minus sign are accepted. Page sizes are stricter, as '1x' is refused
// below. Inside quotes, a doubled quote stands for one, so 'it''s' sends it's.
INSTANTIATE_TEST_SUITE_P(
    EveryFilter, FilterMessage,
    testing::Values(
        MessageCase{"ColumnCountGetFilter('12abc')",
                    Sends<ColumnCountGetFilterProto>(0x186c38c3, [](auto& m) { m.set_limit(12); })},
        MessageCase{"ColumnCountGetFilter('abc')",
                    Sends<ColumnCountGetFilterProto>(0x186c38c3, [](auto& m) { m.set_limit(0); })},
        MessageCase{
            "ColumnCountGetFilter(' -21474836')",
            Sends<ColumnCountGetFilterProto>(0x186c38c3, [](auto& m) { m.set_limit(-21474836); })},
        MessageCase{"ColumnPaginationFilter(10, 2)",
                    Sends<ColumnPaginationFilterProto>(0x8285f556,
                                                       [](auto& m) {
                                                         // The call gives the limit first and the offset
                                                         // second; swapping them would still parse, as both
                                                         // are plain numbers.
                                                         m.set_limit(10);
                                                         m.set_offset(2);
                                                       })},
        MessageCase{
            "ColumnPrefixFilter('c\x01')",
            Sends<ColumnPrefixFilterProto>(0x9c81c84e, [](auto& m) { m.set_prefix("c\x01"); })},
        MessageCase{"ColumnRangeFilter('a', true, 'z', false)",
                    Sends<ColumnRangeFilterProto>(0x1aad36f1,
                                                  [](auto& m) {
                                                    // The arguments come in pairs, a bound and then
                                                    // whether it is inclusive, with the lower bound
                                                    // first.
                                                    m.set_mincolumn("a");
                                                    m.set_mincolumninclusive(true);
                                                    m.set_maxcolumn("z");
                                                    // A false flag is set explicitly, not left out.
                                                    m.set_maxcolumninclusive(false);
                                                  })},
        MessageCase{"ColumnRangeFilter('', maybe, 'z', FALSE)",
                    Sends<ColumnRangeFilterProto>(0x1aad36f1,
                                                  [](auto& m) {
                                                    // An empty lower bound is not sent, and its flag is
                                                    // not even read: maybe passes here, yet it is
                                                    // refused once the bound is 'a'. FALSE shows that
                                                    // case does not matter.
                                                    m.set_maxcolumn("z");
                                                    m.set_maxcolumninclusive(false);
                                                  })},
        MessageCase{"DependentColumnFilter('f', 'q')",
                    Sends<DependentColumnFilterProto>(0x1327171f,
                                                      [](auto& m) {
                                                        // Asking for the mutable field makes it present
                                                        // though empty. The two-argument call sends such an
                                                        // empty comparator rather than none.
                                                        m.mutable_filtercomparator();
                                                        m.set_columnfamily("f");
                                                        m.set_columnqualifier("q");
                                                      })},
        MessageCase{"DependentColumnFilter('f', 'q', true, >=, 'binaryprefix:v')",
                    Sends<DependentColumnFilterProto>(0x1327171f,
                                                      [](auto& m) {
                                                        // The operator and comparator come last in the call,
                                                        // after the flag, while the message keeps them in a
                                                        // nested part.
                                                        SetCompare(m.mutable_filtercomparator(),
                                                                   GREATER_OR_EQUAL,
                                                                   BinaryPrefixComparator("v"));
                                                        m.set_columnfamily("f");
                                                        m.set_columnqualifier("q");
                                                        // Sent only because the call has a third argument;
                                                        // the two-argument form above leaves it unset.
                                                        m.set_dropdependentcolumn(true);
                                                      })},
        MessageCase{"FamilyFilter(<, 'substring:')",
                    Sends<FamilyFilterProto>(0x80e32faa,
                                             [](auto& m) {
                                               // Nothing after the separator is a valid, empty
                                               // value. It is a missing separator, as in 'abc',
                                               // that is refused.
                                               SetCompare(m.mutable_filtercomparator(), LESS,
                                                          SubstringComparator(""));
                                             })},
        MessageCase{"FirstKeyOnlyFilter('ignored', 2)",
                    SendsEmpty<FirstKeyOnlyFilterProto>(0xf1482e61)},
        MessageCase{"FirstKeyValueMatchingQualifiersFilter('a', '', 'b')",
                    Sends<FirstKeyValueMatchingQualifiersFilterProto>(0x27a7bb52,
                                                                      [](auto& m) {
                                                                        // Qualifiers keep the order of the call, and an
                                                                        // empty one is kept as well.
                                                                        m.add_qualifiers("a");
                                                                        m.add_qualifiers("");
                                                                        m.add_qualifiers("b");
                                                                      })},
        MessageCase{"FuzzyRowFilter('abc', '010')",
                    Sends<FuzzyRowFilterProto>(0xd5cd0f36,
                                               [](auto& m) {
                                                 // Arguments are taken two at a time, a row key and
                                                 // then its mask, so their number must be even and
                                                 // not zero.
                                                 auto* pair = m.add_fuzzykeys();
                                                 pair->set_first("abc");
                                                 // The digits of the mask become byte values: '010'
                                                 // is sent as the bytes 0, 1, 0. The length has to be
                                                 // given because the first byte is NUL, which would
                                                 // otherwise end the string at once.
                                                 pair->set_second(std::string("\0\1\0", 3));
                                               })},
        MessageCase{
            "InclusiveStopFilter('row9')",
            Sends<InclusiveStopFilterProto>(0xe73dbdb8, [](auto& m) { m.set_stoprowkey("row9"); })},
        MessageCase{"KeyOnlyFilter()", SendsEmpty<KeyOnlyFilterProto>(0xbe2b7415)},
        MessageCase{"KeyOnlyFilter(TRUE)",
                    Sends<KeyOnlyFilterProto>(0xbe2b7415, [](auto& m) { m.set_lenasval(true); })},
        MessageCase{"MultipleColumnPrefixFilter('b', 'abc', 'ab')",
                    Sends<MultipleColumnPrefixFilterProto>(0x4705b87e,
                                                           [](auto& m) {
                                                             // The prefixes are reordered: 'b', 'abc', 'ab' goes
                                                             // out as abc, ab, b. A longer prefix thus comes
                                                             // before a shorter one that it starts with.
                                                             m.add_prefixes("abc");
                                                             m.add_prefixes("ab");
                                                             m.add_prefixes("b");
                                                           })},
        MessageCase{"MultipleColumnPrefixFilter('a', 'a')",
                    Sends<MultipleColumnPrefixFilterProto>(0x4705b87e,
                                                           [](auto& m) {
                                                             // Duplicates are not merged; both are sent.
                                                             m.add_prefixes("a");
                                                             m.add_prefixes("a");
                                                           })},
        MessageCase{"PageFilter(10)", Sends<PageFilterProto>(0x36affe15,
                                                             [](auto& m) {
                                                               // An unquoted number and a quoted one, as in the
                                                               // next case, give the same message.
                                                               m.set_pagesize(10);
                                                               // The zero is sent with the page size.
                                                               // PageFilter('') has no page size to send and still
                                                               // sends this field.
                                                               m.set_option2(0);
                                                             })},
        MessageCase{"PageFilter('10')", Sends<PageFilterProto>(0x36affe15,
                                                               [](auto& m) {
                                                                 m.set_pagesize(10);
                                                                 m.set_option2(0);
                                                               })},
        MessageCase{"PageFilter(18446744073709551615)", Sends<PageFilterProto>(0x36affe15,
                                                                               [](auto& m) {
                                                                                 // The largest unsigned 64-bit value, 2^64 - 1, is
                                                                                 // accepted and has the same 64 bits as -1. Written
                                                                                 // as '-1' the page size is refused, and so is 2^64 +
                                                                                 // 1, which would wrap round to 1.
                                                                                 m.set_pagesize(-1);
                                                                                 m.set_option2(0);
                                                                               })},
        MessageCase{"PageFilter('')",
                    Sends<PageFilterProto>(0x36affe15, [](auto& m) { m.set_option2(0); })},
        MessageCase{"PrefixFilter('')", SendsEmpty<PrefixFilterProto>(0xe560ec58)},
        MessageCase{"PrefixFilter('it''s')",
                    Sends<PrefixFilterProto>(0xe560ec58, [](auto& m) { m.set_prefix("it's"); })},
        MessageCase{"QualifierFilter(!=, 'regexstring:a:b')",
                    Sends<QualifierFilterProto>(0xe56c8254,
                                                [](auto& m) {
                                                  // Only the first colon separates the name from the
                                                  // value, so the pattern keeps its own: a:b.
                                                  SetCompare(m.mutable_filtercomparator(),
                                                             NOT_EQUAL,
                                                             RegexStringComparator("a:b"));
                                                })},
        MessageCase{"RandomRowFilter(0.25)",
                    Sends<RandomRowFilterProto>(0x69918e01, [](auto& m) { m.set_chance(0.25F); })},
        MessageCase{"RandomRowFilter(abc)",
                    Sends<RandomRowFilterProto>(0x69918e01, [](auto& m) { m.set_chance(0); })},
        MessageCase{"RowFilter('', 'binary:a')",
                    Sends<RowFilterProto>(0x469dbd04,
                                          [](auto& m) {
                                            // A quoted empty operator is accepted and leaves the
                                            // operator unset, so SetCompare, which would set one,
                                            // does not fit here. Leaving the argument out
                                            // altogether, as in RowFilter(, 'binary:a'), is
                                            // refused.
                                            auto* comparator =
                                                m.mutable_filtercomparator()->mutable_comparator();
                                            // The type id of the binary comparator, written out as
                                            // text. The same number is refused below when a filter
                                            // is made from it.
                                            comparator->set_name("05f39865");
                                            comparator->set_serializedcomparator(
                                                BinaryComparator("a").serialized);
                                          })},
        MessageCase{"SingleColumnValueFilter('f', 'q', =, 'bin:v', true, false)",
                    Sends<SingleColumnValueFilterProto>(0x3d83d73d,
                                                        [](auto& m) {
                                                          // A shortened comparator name is enough: bin is read
                                                          // as binary.
                                                          SetCompare(m.mutable_filtercomparator(),
                                                                     EQUAL, BinaryComparator("v"));
                                                          m.set_columnfamily("f");
                                                          m.set_columnqualifier("q");
                                                          // The two flags come together or not at all, since
                                                          // the call takes four or six arguments.
                                                          m.set_filterifmissing(true);
                                                          m.set_latestversiononly(false);
                                                        })},
        MessageCase{
            "SingleColumnValueExcludeFilter('f', 'q', >, ':v')",
            Sends<SingleColumnValueExcludeFilterProto>(0x8f3d668d,
                                                       [](auto& m) {
                                                         // This filter has no fields of its own here: it
                                                         // nests a whole SingleColumnValueFilter message.
                                                         // With four arguments, both flags stay unset.
                                                         auto* inner =
                                                             m.mutable_singlecolumnvaluefilter();
                                                         // An empty name before the colon also selects the
                                                         // binary comparator.
                                                         SetCompare(
                                                             inner->mutable_filtercomparator(),
                                                             GREATER, BinaryComparator("v"));
                                                         inner->set_columnfamily("f");
                                                         inner->set_columnqualifier("q");
                                                       })},
        MessageCase{"TimestampsFilter()", SendsEmpty<TimestampsFilterProto>(0xf97998a3)},
        MessageCase{"TimestampsFilter(5, 3)", Sends<TimestampsFilterProto>(0xf97998a3,
                                                                           [](auto& m) {
                                                                             // Timestamps go out in the order of the call,
                                                                             // unsorted, unlike the column prefixes. A call with
                                                                             // none is valid and sends an empty message.
                                                                             m.add_timestamps(5);
                                                                             m.add_timestamps(3);
                                                                           })},
        MessageCase{
            "UniquePrefixLenFilter(4)",
            Sends<UniquePrefixLenFilterProto>(0xef8e637c, [](auto& m) { m.set_uniquelen(4); })},
        MessageCase{
            "ValueFilter(<=, 'binaryp:x')", Sends<ValueFilterProto>(0xac0ecadb, [](auto& m) {
              // One letter past binary is enough to select binaryprefix, but it has to be a letter
              // that matches: 'binaryx:a' is refused.
              SetCompare(m.mutable_filtercomparator(), LESS_OR_EQUAL, BinaryPrefixComparator("x"));
            })}));

// ---- Refusals
// ------------------------------------------------------------------------------------

struct RefusalCase {
  // The same text may appear twice. ValueFilter(=, 'abc') does, because that one refusal traces
  // two messages and a case checks one.
  const char* text;
  // Matched as a part of the captured log, so a case can leave out the rest of the message.
  // Wording and capitals must match what the filter traces, and they differ between filters.
  const char* traced;  // a line that says why
};

class FilterRefusal : public testing::TestWithParam<RefusalCase> {};

// A refusal has two signs, a null message and a trace that gives the reason. Checking both keeps a
// call from passing when it was refused for some other reason.
TEST_P(FilterRefusal, TracesWhyAndSendsNothing) {
  // Has to exist before the call is parsed, or the trace would be missed.
  const LogCapture log(Module::LibTableApi, TraceLevel::kError);
  FilterSerializer serializer(GetParam().text);
  EXPECT_EQ(serializer.parseFilter(), nullptr);
  EXPECT_TRUE(log.Contains(GetParam().traced)) << log.Text();
}

// The number cases sit just outside their ranges: 2147483648 is one above the largest signed
// 32-bit value and -2147483649 one below the smallest. FuzzyRowFilter is refused for an odd number
// of arguments, a mask of another length than its key, a mask digit other than 0 or 1, and an
// empty key. In RowFilter(, 'binary:a') the bare gap is not counted, which leaves one argument.
INSTANTIATE_TEST_SUITE_P(
    EveryFilter, FilterRefusal,
    testing::Values(
        RefusalCase{"ColumnCountGetFilter()", "Filter 'ColumnCountGetFilter' num args 0 invalid"},
        RefusalCase{"ColumnCountGetFilter('12345678901')", "Could not retrieve limit"},
        RefusalCase{"ColumnCountGetFilter(9999999999)", "Could not retrieve limit"},
        RefusalCase{"ColumnPaginationFilter(1, 2147483648)", "Could not retrieve offset"},
        RefusalCase{"ColumnPaginationFilter(1)",
                    "Error: Filter 'ColumnPaginationFilter' num args 1 invalid, expected 2"},
        RefusalCase{"ColumnPrefixFilter('a', 'b')",
                    "ERROR: Filter 'ColumnPrefixFilter' num args 2"},
        RefusalCase{"ColumnRangeFilter('a', maybe, 'z', false)", "Could not retrieve minInclusive"},
        RefusalCase{"ColumnRangeFilter('a', true, 'z', 0)", "Could not retrieve maxInclusive"},
        RefusalCase{"DependentColumnFilter('f')", "Filter 'DependentColumnFilter' num args 1"},
        RefusalCase{"DependentColumnFilter('f', 'q', x)", "Could not retrieve dropDependentColumn"},
        RefusalCase{"FamilyFilter(=)", "ERROR: Filter 'FamilyFilter' num args 1 invalid"},
        RefusalCase{"FuzzyRowFilter('abc')", "expected non-zero multiple of 2"},
        RefusalCase{"FuzzyRowFilter('abc', '01')", "The length of row-key(length: 3)"},
        RefusalCase{"FuzzyRowFilter('abc', '0a1')", "only '0's and '1's allowed"},
        RefusalCase{"FuzzyRowFilter('', '')", "Unable to read row-key(length: 0)"},
        RefusalCase{"InclusiveStopFilter()", "Filter 'InclusiveStopFilter' num args 0"},
        RefusalCase{"KeyOnlyFilter(yes)", "Could not lenAsVal"},
        RefusalCase{"KeyOnlyFilter(true, true)", "Filter 'KeyOnlyFilter' num args 2 invalid"},
        RefusalCase{"PageFilter('-1')", "Could not retrieve page size"},
        RefusalCase{"PageFilter('1x')", "Could not retrieve page size"},
        RefusalCase{"PageFilter(123456789012345678901)", "Could not retrieve page size"},
        RefusalCase{"PageFilter(18446744073709551617)", "Could not retrieve page size"},
        RefusalCase{"PrefixFilter()", "Filter 'PrefixFilter' num args 0 invalid, expected 1"},
        RefusalCase{"QualifierFilter(=, 'binary:a', 'b')", "Filter 'QualifierFilter' num args 3"},
        RefusalCase{"RandomRowFilter(123456789012345678901)", "Could not retrieve chance"},
        RefusalCase{"RowFilter(==, 'binary:a')", "Invalid compare op: =="},
        RefusalCase{"RowFilter(<>, 'binary:a')", "Invalid compare op: <>"},
        RefusalCase{"RowFilter(, 'binary:a')", "Filter 'RowFilter' num args 1 invalid"},
        RefusalCase{"ValueFilter(=, 'abc')", "No separator found in comparator argument"},
        RefusalCase{"ValueFilter(=, 'abc')", " abc is not a valid comparator."},
        RefusalCase{"ValueFilter(=, 'binaryx:a')", "Invalid comparator format"},
        RefusalCase{"SingleColumnValueFilter('f', 'q', =, 'binary:v', true, maybe)",
                    "Could not retrieve latestVersionOnly"},
        RefusalCase{"SingleColumnValueExcludeFilter('f', 'q', =, 'binary:v', '', false)",
                    "Could not retrieve filterIfMissing"},
        RefusalCase{"TimestampsFilter('')", "Could not retrieve timestamp"},
        RefusalCase{"TimestampsFilter(5, 99999999999999999999)", "Could not retrieve timestamp"},
        RefusalCase{"UniquePrefixLenFilter(1, 2)", "ERROR: Filter 'UniquePrefixLenFilter'"},
        RefusalCase{"UniquePrefixLenFilter(-2147483649)", "Could not retrieve uniqueLen"}));

// This count error is printed to standard output instead of traced, so the cases above, which look
// in the log, cannot cover it.
TEST(FilterRefusal, SingleColumnValueCountGoesToStandardOutput) {
  std::string printed;
  {
    // The inner scope ends the capture before the comparison, so that a failure report from the
    // test reaches the real output.
    const test::StreamCapture out(stdout);
    // Five arguments give one flag without the other, between the accepted counts of four and six.
    FilterSerializer serializer("SingleColumnValueFilter('f', 'q', =, 'binary:v', true)");
    EXPECT_EQ(serializer.parseFilter(), nullptr);
    printed = out.Text();
  }
  EXPECT_EQ(printed,
            "ERROR: Filter 'SingleColumnValueFilter' num args 5 invalid, expected 4 or 6\n");
}

// ---- The cache
// -----------------------------------------------------------------------------------

TEST(FilterCache, BuildsOnceAndAgainAfterTheRelease) {
  // Two filters joined by AND parse into a list at the top with two children, so the release can
  // be checked at both levels.
  FilterSerializer serializer("PrefixFilter('a') AND PageFilter(3)");
  const FilterMsg* first = serializer.parseFilter();
  ASSERT_NE(first, nullptr);
  // Copied out now, because the message may not be read through the old pointer after the release.
  const std::string encoded = first->SerializeAsString();
  // The same pointer, not just equal bytes: the message was not built a second time.
  EXPECT_EQ(serializer.getFilterMsg(), first);

  // Only the top holds an encoding once it is built.
  const auto& list = dynamic_cast<const FilterList&>(*serializer.topFilter());
  serializer.releaseFilterMsg();
  // Builds the message again from the parsed tree; the text is not parsed anew.
  const FilterMsg* again = serializer.getFilterMsg();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->SerializeAsString(), encoded);
  for (const auto& child : list.filters()) {
    EXPECT_EQ(child->args().size(), 1U);  // the arguments stay to build it again
  }
}

// The text itself parses, and the failure comes when the list encodes its first child. The tree
// therefore stays and can be inspected, while no message is kept.
TEST(FilterCache, FailedListLeavesNothingCachedAndFailsAgain) {
  const LogCapture log(Module::LibTableApi, TraceLevel::kError);
  FilterSerializer serializer("PageFilter(x) OR PrefixFilter('a')");
  EXPECT_EQ(serializer.parseFilter(), nullptr);
  ASSERT_NE(serializer.topFilter(), nullptr);
  EXPECT_EQ(serializer.topFilter()->typeId(), kFilterListTypeId);
  EXPECT_TRUE(log.Contains("Could not retrieve page size"));
  // Two traces come from one failure: the child gives its reason, and the list reports that it
  // could not get the child's message.
  EXPECT_TRUE(log.Contains("ERROR:Could not retrieve the inner filter message"));
  // Asking again gives null too, not a list that holds only the valid child.
  EXPECT_EQ(serializer.getFilterMsg(), nullptr);
}

// ---- Filters made in code
// ------------------------------------------------------------------------

TEST(FilterConstruction, CreatesOnlyTheClassesThatCallsName) {
  // The ids of the list, skip and while filters are known but have no call of their own, so they
  // cannot be created this way. The binary comparator's id, 0x05f39865, names no filter, and an
  // unknown id gives null as well.
  for (const uint32_t noClass : {kFilterListTypeId, kSkipFilterTypeId, kWhileFilterTypeId,
                                 0x17544506U, 0x05f39865U, 0x12345678U}) {
    EXPECT_EQ(VornCFilter::createFilter(noClass), nullptr) << TypeIdText(noClass);
  }
  std::unique_ptr<VornCFilter> prefix = VornCFilter::createFilter(0xe560ec58);
  ASSERT_NE(prefix, nullptr);
  EXPECT_EQ(prefix->name(), "PrefixFilter");
  // The argument is the bare value, without the quotes that it would have in a call.
  prefix->AddArgument("r");

  std::vector<std::unique_ptr<VornCFilter>> children;
  children.push_back(std::move(prefix));
  children.push_back(VornCFilter::createConstantFilter(VornCFilter::Constant::kAlwaysTrue));
  // Ownership moves down the tree: the list takes the children, and the while filter takes the
  // list. After this, prefix is null and only tree may be used.
  WhileFilter tree(std::make_unique<FilterList>(FilterList::kOr, std::move(children)));
  EXPECT_EQ(tree.name(), "WhileMatchFiter");
  // The tree has three levels, the while filter, the list and its two children, and gives a depth
  // of 2.
  EXPECT_EQ(tree.depth(), 2U);

  const FilterMsg* message = tree.getFilterMsg();
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->id(), "a96ebe5a");
  WhileMatchFilterProto outer;
  // Each level's state holds the encoding of the next, so the test unwraps it step by step: the
  // while filter, then the list, then the children.
  ASSERT_TRUE(outer.ParseFromString(message->serializedstate()));
  FilterListProto list;
  ASSERT_TRUE(list.ParseFromString(outer.filter().serializedstate()));
  // The kOr list becomes MUST_PASS_ONE: one passing child is enough.
  EXPECT_EQ(list.operator_(), FilterListProto::MUST_PASS_ONE);
  ASSERT_EQ(list.filters_size(), 2);
  PrefixFilterProto prefixMessage;
  prefixMessage.set_prefix("r");
  // A filter made in code has the same encoding as one parsed from PrefixFilter('r').
  EXPECT_EQ(list.filters(0).SerializeAsString(), Envelope(0xe560ec58, prefixMessage));
  EXPECT_EQ(list.filters(1).serializedstate(), "");
}

TEST(FilterConstruction, ComparatorsCarryTheirValueInFieldOne) {
  BinaryComparatorProto binary;
  // The value holds a NUL byte, so its length is given. All three bytes must survive the encoding.
  ASSERT_TRUE(binary.ParseFromString(BinaryComparator(std::string("a\0b", 3)).serialized));
  EXPECT_EQ(binary.comparable(), std::string("a\0b", 3));
  // The optional field stays unset, not set to a default, which would add bytes to the message.
  EXPECT_FALSE(binary.has_option2());
  RegexStringComparatorProto regex;
  ASSERT_TRUE(regex.ParseFromString(RegexStringComparator("a.*").serialized));
  EXPECT_EQ(regex.pattern(), "a.*");
  EXPECT_FALSE(regex.has_option3());
  // The text of a type id has eight digits and keeps the leading zero.
  EXPECT_EQ(TypeIdText(SubstringComparator("s").typeId), "0f960e99");
}

TEST(FilterConstruction, PrintsItsCall) {
  // Extraction starts at offset 3, just past \"xx \". It does not check the number of arguments,
  // so a PrefixFilter with two is made here, though it takes one when it is encoded.
  std::unique_ptr<VornCFilter> filter = VornCFilter::extractFilter("xx PrefixFilter('a', 'b')", 3);
  ASSERT_NE(filter, nullptr);
  std::string printed;
  {
    const test::StreamCapture out(stdout);
    filter->print();
    printed = out.Text();
  }
  // The name is followed by its length, 12. The len value covers the whole call without the
  // skipped text: 12 for the name, 2 for the parentheses, 3 for each quoted argument and 2 for the
  // comma and space, 22 in all.
  EXPECT_EQ(printed, "Filter: name=PrefixFilter:12, numArgs=2, len=22\n");
}

}  // namespace
}  // namespace vorn::fs
