/*
 * Checks how field paths are split, ordered and matched, and how a tree of paths is built and
 * walked. The parser yields one component at a time, and the comparator orders paths by component
 * instead of by raw bytes. The tree merges inserted paths and spreads an array wildcard over the
 * explicit positions beside it, so the order of insertion does not show in its shape.
 */
#include "rowfmt/doc/field_path.h"

#include "base/format.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/numbers.h"
#include "rowfmt/reduce/field_path_tree.h"

namespace vorn::test {
namespace {

using namespace fs;
using Mode = FPTreeNodeV2::ChildIterator::Mode;

// Each component with the number of what follows it.
std::string Components(std::string_view path) {
  JsonFieldNameParser parser(path);
  std::string text;
  // The body runs before HasMoreFields is asked, so an empty path still yields one empty name. An
  // error further on discards the components already collected.
  do {
    const Result<PathComponent> component = parser.GetNextField();
    if (!component.ok()) return "malformed";
    StrAppendFormat(&text, component->is_index ? "[%s]%d" : "(%s)%d", component->text,
                    component->next);
  } while (parser.HasMoreFields());
  return text;
}

TEST(FieldPathTest, SplitsIntoComponents) {
  // The number is 0 at the end, 1 before a name and 2 before an index: b is followed by [3], hence
  // (b)2.
  EXPECT_EQ(Components("a.b[3].c"), "(a)1(b)2[3]1(c)0");
  EXPECT_EQ(Components("x[1][007]"), "(x)2[1]2[007]0");
  EXPECT_EQ(Components("`x y`[]"), "(`x y`)2[]0");
  EXPECT_EQ(Components(""), "()0");
  for (const char* path :
       {".", "a..b", ".a", "a.", "[0]", "a[", "a[1", "a[b]", "a]x", "a[1]b", "a[-1]", "a[1]."}) {
    EXPECT_EQ(Components(path), "malformed") << path;
  }
}

TEST(FieldPathTest, PeekHoldsAComponentUntilItIsTaken) {
  JsonFieldNameParser parser("a.b");
  EXPECT_EQ(parser.PeekNextField()->text, "a");
  EXPECT_EQ(parser.PeekNextField()->text, "a");
  EXPECT_EQ(parser.GetNextField()->text, "a");
  EXPECT_EQ(parser.PeekNextField()->text, "b");
  EXPECT_TRUE(parser.HasMoreFields());
  parser.ConsumePeekField();
  EXPECT_FALSE(parser.HasMoreFields());
  parser.Reset();
  EXPECT_EQ(parser.GetNextField()->text, "a");
}

TEST(FieldPathTest, OrdersPaths) {
  // Plain byte order would fail here: it puts a[10] before a[2], and a- before a.b. A wildcard
  // follows the numbers, and \xff comes last only if bytes compare as unsigned.
  const char* const ascending[] = {"a", "a.b", "a[2]", "a[2].b", "a[10]", "a[]", "a-", "\xff"};
  for (size_t i = 0; i < std::size(ascending); ++i) {
    for (size_t j = 0; j < std::size(ascending); ++j) {
      ASSERT_OK_AND_ASSIGN(const int order,
                           JsonFieldNameComparator::Compare(ascending[i], ascending[j]));
      EXPECT_EQ(ThreeWay(order, 0), ThreeWay(i, j)) << ascending[i] << " against " << ascending[j];
    }
  }
  EXPECT_THAT(JsonFieldNameComparator::Compare("a[007]", "a[7]"), IsOkAndHolds(0));
  EXPECT_THAT(JsonFieldNameComparator::Compare("a.b", "a."), StatusIs(EINVAL));
}

TEST(FieldPathTest, KnowsWhatAPathCovers) {
  const auto covers = JsonFieldNameComparator::CanIncludeField;
  EXPECT_TRUE(covers("a.b.c", "a.b")->included);
  EXPECT_TRUE(covers("a.b", "a.b")->included);
  // Coverage goes by the text of an index, although Compare above calls these two paths equal.
  EXPECT_FALSE(covers("a[007]", "a[7]")->included);
  EXPECT_EQ(covers("a.b", "a.b.c")->order, -1);
  EXPECT_GT(covers("a.bc", "a.b")->order, 0);
  EXPECT_THAT(covers("a..", "a.b"), StatusIs(EINVAL));
}

// Such as "x(0(y!) y!)": names or positions, with a mark where a path ends. The wildcard is first.
std::string Children(const FPTreeNodeV2& node) {
  std::string text;
  FPTreeNodeV2::ChildIterator children(&node, Mode::kAll);
  while (const FPTreeNodeV2* child = children.Next()) {
    if (!text.empty()) text += ' ';
    text += child->name().empty() ? std::to_string(child->index()) : std::string(child->name());
    if (child->ends_path()) text += '!';
    if (child->num_children() != 0) text += '(' + Children(*child) + ')';
  }
  return text;
}

TEST(FieldPathTreeTest, SpreadsWildcardsOverPositions) {
  // In the last case p from x[].y[].p lands under the wildcards, shown as 0, under the explicit
  // positions 2 and 5, and directly under y. Position 5 thus holds both p and q. The first case
  // shows that a repeated path adds nothing.
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"a.c", "a.b", "a.b"}, "a(b! c!)"},
      {{"x[].y"}, "x(0(y!) y!)"},
      {{"x[2].z", "x[].y"}, "x(0(y!) 2(y! z!) y!)"},
      {{"x[2].y[5].q", "x[].y[].p"}, "x(0(y(0(p!) p!)) 2(y(0(p!) 5(p! q!) p!)) y(0(p!) p!))"},
  };
  for (const auto& [paths, expected] : cases) {
    FPTreeV2 tree;
    for (const char* path : paths) {
      ASSERT_OK(tree.Insert({path}));
    }
    EXPECT_EQ(Children(tree.root()), expected);
  }
  EXPECT_THAT(FPTreeV2().Insert({"a["}), StatusIs(EINVAL));
}

TEST(FieldPathTreeTest, WalksArraysByPosition) {
  FPTreeV2 tree;
  ASSERT_OK_AND_ASSIGN(const auto ends, tree.Insert({"x[].y", true}));
  ASSERT_EQ(ends.size(), 2);
  EXPECT_TRUE(ends[0]->path_flag());
  for (const int position : {0, 1}) {
    int visited = 0;
    // The same path is looked up twice, yet the wildcard node reports index 0 and then 1: each Get
    // moves it on, so its index depends on earlier calls.
    EXPECT_EQ(tree.Get("x[0].y", [&](FPTreeNodeV2&) { ++visited; }), ends[0]);
    EXPECT_EQ(ends[0]->parent()->index(), position);
    EXPECT_EQ(visited, 4);
  }

  // Inserted out of order; the iterator must give 0, 1, 5, and position() must name each one
  // before Next takes it.
  for (const char* path : {"z[5]", "z[0]", "z[1]"}) {
    ASSERT_OK(tree.Insert({path}));
  }
  FPTreeNodeV2::ChildIterator positions(tree.Get("z"), Mode::kArrayPositions);
  for (const int position : {0, 1, 5}) {
    EXPECT_EQ(positions.position(), position);
    EXPECT_EQ(positions.Next()->index(), position);
  }
  EXPECT_EQ(positions.current(), nullptr);
}

}  // namespace
}  // namespace vorn::test
