// The shapes that filter texts parse to, how calls are cut out of them, and texts that must be
// refused without harm.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "proto/dbfilters.pb.h"
#include "support/log_capture.h"
#include "table/filter/filter.h"
#include "table/filter/filter_serializer.h"

namespace vorn::fs {
namespace {

using test::LogCapture;

// A tree in brief: a call by its first argument (or its name without one), a list as AND(...) or
// OR(...), a wrapper as SKIP(...) or WHILE(...).
std::string Shape(const VornCFilter& filter) {
  // Commas go between children by comparing addresses, not contents, so two equal children still
  // get one: two calls on 'a' give AND(a,a). The lambda calls Shape again for each child, so
  // nested lists are written out in full.
  auto join = [](const char* op, const auto& children) {
    std::string text = std::string(op) + "(";
    for (const auto& child : children)
      text += Shape(*child) + (&child == &children.back() ? "" : ",");
    return text + ")";
  };
  if (const auto* list = dynamic_cast<const FilterList*>(&filter)) {
    return join(list->op() == FilterList::kAnd ? "AND" : "OR", list->filters());
  }
  if (const auto* skip = dynamic_cast<const SkipFilter*>(&filter)) {
    return "SKIP(" + Shape(skip->filter()) + ")";
  }
  if (const auto* whileFilter = dynamic_cast<const WhileFilter*>(&filter)) {
    return "WHILE(" + Shape(whileFilter->filter()) + ")";
  }
  // Only the first argument is shown. PageFilter(5) becomes 5, and KeyOnlyFilter(), which has no
  // arguments, becomes its own name.
  return filter.args().empty() ? std::string(filter.name()) : filter.args()[0];
}

struct ShapeCase {
  const char* text;
  const char* shape;  // empty: refused
};

class FilterShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(FilterShape, ParsesToTheTree) {
  FilterSerializer serializer(GetParam().text);
  const FilterMsg* message = serializer.parseFilter();
  // The empty shape marks a refusal, so the test ends here. Going on would dereference a top
  // filter that a refused text does not have.
  if (*GetParam().shape == '\0') {
    EXPECT_EQ(message, nullptr);
    return;
  }
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Shape(*serializer.topFilter()), GetParam().shape);
}

// AND binds tighter than OR, and SKIP or WHILE tighter than both. A run of one operator makes a
// single flat list: a OR b AND c OR d gives OR(a,AND(b,c),d), with three children and not two
// nested ORs. Parentheses that only group leave no node behind. A missing closing parenthesis is
// accepted, while a surplus one is refused. Two calls with no operator between them parse too, and
// the later one becomes the top, hence the shape 5. In AND(a)b,a,b c) the children are a)b and a,b
// c, as the shape does not quote them.
INSTANTIATE_TEST_SUITE_P(
    Operators, FilterShape,
    testing::Values(
        ShapeCase{"PrefixFilter('a') AND PrefixFilter('b') AND PrefixFilter('c')", "AND(a,b,c)"},
        ShapeCase{"PrefixFilter('a') OR PrefixFilter('b') AND PrefixFilter('c')", "OR(a,AND(b,c))"},
        ShapeCase{"PrefixFilter('a') AND PrefixFilter('b') OR PrefixFilter('c') AND "
                  "PrefixFilter('d')",
                  "OR(AND(a,b),AND(c,d))"},
        ShapeCase{"(PrefixFilter('a') OR PrefixFilter('b')) AND PrefixFilter('c')",
                  "AND(OR(a,b),c)"},
        ShapeCase{"(PrefixFilter('a') OR PrefixFilter('b') AND PrefixFilter('c'))",
                  "OR(a,AND(b,c))"},
        ShapeCase{"PrefixFilter('a') AND (PrefixFilter('b')) OR PrefixFilter('c')",
                  "OR(AND(a,b),c)"},
        ShapeCase{"SKIP PrefixFilter('a') AND PrefixFilter('b')", "AND(SKIP(a),b)"},
        ShapeCase{"SKIP (PrefixFilter('a') AND PrefixFilter('b'))", "SKIP(AND(a,b))"},
        ShapeCase{"WHILE SKIP PrefixFilter('a')", "WHILE(SKIP(a))"},
        ShapeCase{"(PrefixFilter('a')", "a"}, ShapeCase{"((PrefixFilter('a')))", "a"},
        ShapeCase{
            "PrefixFilter('a') OR PrefixFilter('b') AND PrefixFilter('c') OR PrefixFilter('d')",
            "OR(a,AND(b,c),d)"},
        ShapeCase{"PrefixFilter('a') AND(KeyOnlyFilter())", "AND(a,KeyOnlyFilter)"},
        ShapeCase{"PrefixFilter('a')AND KeyOnlyFilter()", "AND(a,KeyOnlyFilter)"},
        ShapeCase{"\tPrefixFilter ('a') OR PrefixFilter\t('b')", "OR(a,b)"},
        ShapeCase{"PrefixFilter('a') PageFilter(5)", "5"},
        ShapeCase{"PrefixFilter('a)b') AND PrefixFilter('a,b c')", "AND(a)b,a,b c)"},
        ShapeCase{"PrefixFilter('a')\tAND PrefixFilter('b')", ""},
        ShapeCase{"PrefixFilter('a') and PrefixFilter('b')", ""},
        ShapeCase{"AND PrefixFilter('a')", ""},
        ShapeCase{"PrefixFilter('a') OR OR PrefixFilter('b')", ""},
        ShapeCase{"PrefixFilter('a') AND", ""}, ShapeCase{"SKIP ()", ""},
        ShapeCase{"PrefixFilter('a'))", ""}, ShapeCase{"(", ""}, ShapeCase{"", ""},
        ShapeCase{"   ", ""}, ShapeCase{"FilterList('x')", ""},
        ShapeCase{"prefixfilter('abc')", ""}));

// Follows the message down level by level. Each filter is an id plus its own serialized bytes, so
// a nested list has to be parsed out of the serializedstate of its entry in the outer list.
TEST(FilterShape, OrOfPrefixAndAnAndListIsSentAsOneTree) {
  FilterSerializer serializer("PrefixFilter('a') OR PrefixFilter('b') AND KeyOnlyFilter()");
  const FilterMsg* message = serializer.parseFilter();
  ASSERT_NE(message, nullptr);
  // The outer OR list and the inner AND list carry the same id. What tells them apart is the
  // operator inside the serialized state, which is why both operators are checked.
  EXPECT_EQ(message->id(), "a42ebf64");
  FilterListProto orList;
  ASSERT_TRUE(orList.ParseFromString(message->serializedstate()));
  EXPECT_EQ(orList.operator_(), FilterListProto::MUST_PASS_ONE);
  ASSERT_EQ(orList.filters_size(), 2);
  EXPECT_EQ(orList.filters(0).id(), "e560ec58");
  PrefixFilterProto prefix;
  ASSERT_TRUE(prefix.ParseFromString(orList.filters(0).serializedstate()));
  EXPECT_EQ(prefix.prefix(), "a");

  EXPECT_EQ(orList.filters(1).id(), "a42ebf64");
  FilterListProto andList;
  // The AND list is the second entry, after the prefix filter, because children keep the order
  // they have in the text.
  ASSERT_TRUE(andList.ParseFromString(orList.filters(1).serializedstate()));
  EXPECT_EQ(andList.operator_(), FilterListProto::MUST_PASS_ALL);
  ASSERT_EQ(andList.filters_size(), 2);
  EXPECT_EQ(andList.filters(0).id(), "e560ec58");
  EXPECT_EQ(andList.filters(1).id(), "be2b7415");
}

// With no operator to join them, the three calls stay separate and the last one, PageFilter(5),
// becomes the top. The other two are reported from the most recent back, so KeyOnlyFilter is
// number 0 and PrefixFilter number 1. The parse still succeeds, although the lines are traced as
// errors.
TEST(FilterShape, TracesFiltersLeftBesideTheTop) {
  const LogCapture log(Module::LibTableApi, TraceLevel::kError);
  FilterSerializer serializer("PrefixFilter('a') KeyOnlyFilter() PageFilter(5)");
  ASSERT_NE(serializer.parseFilter(), nullptr);
  EXPECT_TRUE(log.Contains("Stack still has 2 - ")) << log.Text();
  EXPECT_TRUE(log.Contains(" 0: KeyOnlyFilter"));
  EXPECT_TRUE(log.Contains(" 1: PrefixFilter"));
}

struct ParseTraceCase {
  const char* text;
  // Pieces that must each occur somewhere in the captured log. Further lines in the log do not
  // fail the case.
  std::vector<const char*> traced;
};

class FilterParseTrace : public testing::TestWithParam<ParseTraceCase> {};

TEST_P(FilterParseTrace, SaysWhy) {
  const LogCapture log(Module::LibTableApi, TraceLevel::kError);
  FilterSerializer serializer(GetParam().text);
  EXPECT_EQ(serializer.parseFilter(), nullptr);
  // A refused text leaves no top filter either, so a caller cannot pick up a half-built tree after
  // the null message.
  EXPECT_EQ(serializer.topFilter(), nullptr);
  for (const char* line : GetParam().traced) EXPECT_TRUE(log.Contains(line)) << log.Text();
}

// The number after "Error extracting filter" is the offset where the failed call begins.
// PrefixFilter('a') takes 17 characters, so after one separator the word AND stands at 18, and
// SKIP behind "AND " at 22. An operator in a place where it is not recognized, such as after a tab
// or at the end of the text, is read as the name of a call and fails there. In the last case 22 is
// the value of EINVAL and not an offset.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FilterParseTrace,
    testing::Values(
        ParseTraceCase{"PrefixFilter('a')\tAND PrefixFilter('b')",
                       {"Invalid filter name 'AND'", "Error extracting filter 18"}},
        ParseTraceCase{"prefixfilter('abc')", {"Invalid filter name 'prefixfilter'"}},
        ParseTraceCase{"PrefixFilter('a') OR OR PrefixFilter('b')",
                       {"Incorrect input string - an OR needs two filters - last one"}},
        ParseTraceCase{"PrefixFilter('a') AND",
                       {"Invalid filter format", "Error extracting filter 18"}},
        ParseTraceCase{"AND PrefixFilter('a') AND PrefixFilter('b')",
                       {"Invalid filter name 'AND'", "Error extracting filter 0"}},
        ParseTraceCase{"PrefixFilter('a') AND SKIP",
                       {"Invalid filter format", "Error extracting filter 22"}},
        ParseTraceCase{"SKIP ()", {"Incorrect input string - a SKIP wraps a filter"}},
        ParseTraceCase{"WHILE ( )", {"Incorrect input string - a WHILE wraps a filter"}},
        ParseTraceCase{"KeyOnlyFilter() AND (SKIP ())",
                       {"Incorrect input string - an AND needs two filters - last one"}},
        ParseTraceCase{"( (", {"Incorrect Filter String"}},
        ParseTraceCase{"(PrefixFilter('a') AND PrefixFilter('b') OR)", {"Invalid filter format"}},
        ParseTraceCase{"PrefixFilter('abc'", {"Invalid filter format"}},
        ParseTraceCase{"PrefixFilter('abc)", {"Invalid filter format"}},
        ParseTraceCase{"PrefixFilter(abc", {"Invalid filter format"}},
        ParseTraceCase{"PrefixFilter(x'y) ')",
                       {"Error extracting filter : Invalid argument(22)"}}));

// ---- Cutting calls out of a text
// -----------------------------------------------------------------

struct CallCase {
  const char* text;
  // The arguments after cutting: outer quotes are gone and a doubled quote inside them has become
  // one.
  std::vector<std::string> args;
};

class FilterCall : public testing::TestWithParam<CallCase> {};

// Calls extractFilter directly at offset 0, so the operators and the filter stack of the
// serializer play no part in the result.
TEST_P(FilterCall, SplitsItsArguments) {
  std::unique_ptr<VornCFilter> filter = VornCFilter::extractFilter(GetParam().text, 0);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->args(), GetParam().args);
}

// Inside quotes, parentheses, commas and spaces are plain characters. Outside them, commas and
// spaces separate arguments and a run of separators adds nothing: (a,,b) gives two arguments and
// (,a) gives one. A quoted empty string does count, so ('') gives one empty argument where ()
// gives none. The character right after a closing quote is consumed, so ('a'bc) gives a and c. An
// opening parenthesis within an argument is kept, as in b(c.
INSTANTIATE_TEST_SUITE_P(
    Lexing, FilterCall,
    testing::Values(
        CallCase{"PrefixFilter('it''s')", {"it's"}}, CallCase{"PrefixFilter('a)b')", {"a)b"}},
        CallCase{"PrefixFilter('a,b c')", {"a,b c"}}, CallCase{"PrefixFilter ('abc')", {"abc"}},
        CallCase{"PrefixFilter\t('abc')", {"abc"}}, CallCase{"PrefixFilter(abc)", {"abc"}},
        CallCase{"PageFilter(a b)", {"a", "b"}}, CallCase{"PrefixFilter('a'bc)", {"a", "c"}},
        CallCase{"KeyOnlyFilter()", {}}, CallCase{"PrefixFilter('')", {""}},
        CallCase{"PageFilter(a,,b)", {"a", "b"}}, CallCase{"PageFilter(,a)", {"a"}},
        CallCase{"PageFilter(b(c, '''')", {"b(c", "'"}}));

// Offset 5 is the first character after "SKIP ". The length covers the call alone, 12 characters
// of name and 5 for ('a'), so a parser can add it to the offset to reach the text that follows.
TEST(FilterCall, KnowsItsLengthInALongerText) {
  std::unique_ptr<VornCFilter> filter =
      VornCFilter::extractFilter("SKIP PrefixFilter('a') AND KeyOnlyFilter()", 5);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->filterLen(), 17U);
  EXPECT_EQ(filter->typeId(), 0xe560ec58);
}

TEST(FilterCall, RefusesNamesBeyondTheTable) {
  const LogCapture log(Module::LibTableApi, TraceLevel::kError);
  // A name of 101 characters. The expected trace below is only the start of the name, without a
  // closing quote, so the check does not depend on how much of it is printed.
  const std::string longName = std::string(101, 'F') + "('a')";
  EXPECT_EQ(VornCFilter::extractFilter(longName, 0), nullptr);
  EXPECT_TRUE(log.Contains("Invalid filter name 'FFFF")) << log.Text();

  // A name that makes no filter is refused without a line of its own.
  const LogCapture quiet(Module::LibTableApi, TraceLevel::kError);
  // This uses a capture of its own because the first one already holds the line about the long
  // name.
  EXPECT_EQ(VornCFilter::extractFilter("BinaryComparator('x')", 0), nullptr);
  EXPECT_EQ(quiet.Text(), "");
}

// ---- Nesting and hostile texts
// -------------------------------------------------------------------

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// `levels` lists, each the second child of the one around it.
std::string NestedLists(int levels) {
  // NestedLists(2) is PrefixFilter('a') AND (PrefixFilter('a') AND (KeyOnlyFilter())). Each level
  // adds both an open parenthesis and a list.
  return Repeat("PrefixFilter('a') AND (", levels) + "KeyOnlyFilter()" + Repeat(")", levels);
}

TEST(FilterNesting, SixtyFourLevelsParseAndSixtyFiveAreRefused) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The cases sit on both sides of the limit for each way of nesting. Plain parentheses count as
  // levels although they leave no node in the tree. For lists, 64 levels are still accepted with
  // the innermost call below them.
  const Case cases[] = {
      {Repeat("SKIP ", 64) + "KeyOnlyFilter()", true},
      {Repeat("SKIP ", 65) + "KeyOnlyFilter()", false},
      {Repeat("WHILE ", 65) + "KeyOnlyFilter()", false},
      {Repeat("(", 64) + "KeyOnlyFilter()" + Repeat(")", 64), true},
      {Repeat("(", 65) + "KeyOnlyFilter()" + Repeat(")", 65), false},
      {Repeat("(", 65) + "KeyOnlyFilter()", false},
      {NestedLists(63), true},  // the lists, and the innermost call below them
      {NestedLists(64), true},
      {NestedLists(65), false},
  };
  for (const Case& c : cases) {
    const LogCapture log(Module::LibTableApi, TraceLevel::kError);
    FilterSerializer serializer(c.text);
    EXPECT_EQ(serializer.parseFilter() != nullptr, c.accepted) << c.text.substr(0, 40);
    // The trace must appear exactly when the text is refused, so a refusal for some other reason
    // fails the test. This matters for the 65 unclosed parentheses, since a missing closing one
    // would not be refused by itself.
    EXPECT_EQ(log.Contains("Filter nested deeper than 64 levels"), !c.accepted);
  }
}

TEST(FilterNesting, LongFlatTextsParseWithoutRecursion) {
  // Length alone must not count as depth. The first call and the 100000 repeated ones end up as
  // 100001 children of one list.
  const std::string text = "KeyOnlyFilter()" + Repeat(" AND KeyOnlyFilter()", 100000);
  FilterSerializer serializer(text);
  ASSERT_NE(serializer.parseFilter(), nullptr);
  EXPECT_EQ(dynamic_cast<const FilterList&>(*serializer.topFilter()).filters().size(), 100001U);

  // The same number of wrappers is real nesting. The parser has to stop at its limit here, as
  // following 100000 levels by recursion could exhaust the stack.
  const std::string skips = Repeat("SKIP ", 100000) + "KeyOnlyFilter()";
  FilterSerializer refused(skips);
  EXPECT_EQ(refused.parseFilter(), nullptr);
}

// Texts made of the language's own pieces, so that most reach deep into the parser.
std::string RandomText(std::mt19937& random) {
  // Several pieces are incomplete, such as "PageFilter(" and a single quote, so the texts contain
  // calls and strings that do not end. OR and AND occur both with and without spaces around them.
  static const std::vector<std::string> pieces = {
      "PrefixFilter('a')",
      "KeyOnlyFilter()",
      "PageFilter(",
      "ValueFilter(=, 'binary:x')",
      " AND ",
      " OR ",
      "SKIP ",
      "WHILE ",
      "(",
      ")",
      "'",
      "''",
      ",",
      " ",
      "\t",
      "OR",
      "AND",
      "FuzzyRowFilter('ab', '01')",
      "TimestampsFilter(1, 2)",
      "x",
      "\0",
      "ColumnRangeFilter(",
  };
  std::uniform_int_distribution<size_t> length(0, 4096);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  const size_t wanted = length(random);
  std::string text;
  while (text.size() < wanted) {
    // About one turn in 16 adds a single random byte instead of a piece. The value is drawn anew
    // from 0 to 255, so zero bytes and bytes outside ASCII occur as well.
    if (byte(random) < 16) {
      text.push_back(static_cast<char>(byte(random)));
    } else {
      text += pieces[pick(random)];
    }
  }
  // The last piece may run past the wanted length. Cutting it back can end the text in the middle
  // of a name or a string. A wanted length of 0 gives the empty text.
  text.resize(wanted);
  return text;
}

TEST(FilterNesting, RandomTextsNeverCrashTheParser) {
  const LogCapture log;  // keeps the refusals out of the test's output
  // A fixed seed repeats the same texts on every run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261229);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = RandomText(random);
    FilterSerializer serializer(text);
    // Both outcomes are fine for a random text. One that is accepted must have a top filter, and
    // its depth must keep to the limit.
    if (serializer.parseFilter() != nullptr) {
      ASSERT_NE(serializer.topFilter(), nullptr);
      EXPECT_LE(serializer.topFilter()->depth(), VornCFilter::kMaxDepth);
    }
  }
}

}  // namespace
}  // namespace vorn::fs
