/*
 * Merges versions of a document through the reducer and checks the resulting content, times,
 * deletes, projection and field order. Small text mutations are serialized and decoded lazily with
 * a row time, so the reducer gets input in its stored form. Merge then reduces them in the arena
 * and fills meta_, which a test reads right after the merge concerned. A null result means that
 * nothing was left.
 */
#include "rowfmt/reduce/json_reducer.h"

#include <vector>

#include "base/strings.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/document_fixture.h"

namespace vorn::test {
namespace {

using namespace fs;
using testing::ElementsAre;
using testing::HasSubstr;

class JsonReducerTest : public DocumentFixture {
 protected:
  // A mutation as a client sends it, such as "a.b=1 s='x -gone": sets and deletes. "put" makes it
  // replace the document, "drop" deletes the document, and "x+=1,2" appends to an array.
  std::string_view Mutation(std::string_view text) {
    Document* root = NewRoot();
    for (const std::string_view word : Tokenize(text)) {
      EXPECT_OK(Apply(word, *root));
    }
    // The serialized string is a temporary, so the returned view has to point at an arena copy.
    return arena_.Copy(Serialize(*root));
  }

  // The mutation as stored at `time`.
  Document* At(int64_t time, std::string_view text) {
    // The mutation's bytes are written without explicit times, so its fields take the row time
    // given here.
    const ParseOptions options{.fully_decode = false, .default_row_time = TimeAndUniq{time, 0}};
    return *DecodeJsonDocFromBuffer(arena_, Mutation(text), options);
  }

  Document* Merge(const JsonReduceOptions& options, std::vector<Document*> versions) {
    const Result<Document*> merged = JsonRCRV2(options).Reduce(arena_, versions, &meta_);
    // value_or turns an error into null as well, so EXPECT_OK is what tells a failure from an
    // empty merge.
    EXPECT_OK(merged);
    return merged.value_or(nullptr);
  }

  RowMeta meta_;

 private:
  static DocValue ValueOf(std::string_view text) {
    return text.starts_with('\'') ? DocValue::Utf8(text.substr(1)) : DocValue::Int32(Atoi(text));
  }

  static Status Apply(std::string_view word, Document& root) {
    // Both words put the same times on the root; put differs from drop only by the fields that
    // follow it. They must be caught before SplitOnce, whose value() needs an equals sign.
    if (word == "put" || word == "drop") {
      root.times().update_time = root.times().delete_time = kInheritedTime;
      return Status::Ok();
    }
    if (word.starts_with('-')) return root.setDelete(word.substr(1));

    const auto [path, value] = SplitOnce(word, '=').value();
    if (!path.ends_with('+')) {
      JsonFieldNameParser parser(path);
      return root.createOrInsertElement(parser, ValueOf(value), Document::SetOrAppend::kAppend);
    }
    // For "x+=1,2" the path is "x+" and the value "1,2": the last character is cut off and two
    // elements are appended to x.
    std::vector<DocValue> elements;
    std::ranges::transform(Split(value, ','), std::back_inserter(elements), ValueOf);
    return root.appendArray(path.substr(0, path.size() - 1), elements);
  }
};

TEST_F(JsonReducerTest, MergesVersionsInAnyOrder) {
  struct Case {
    std::vector<std::pair<int64_t, const char*>> versions;
    const char* merged;
    const char* with_deletes = merged;
  };
  // At equal times the value decides, not the argument order: a=3 and a=9, both at 5, give 9. A
  // replaced value also hides what lay below it: a.old from 3 does not return when a.b at 8 turns
  // the text from 5 back into a map.
  const Case cases[] = {
      {{{5, "a=9 b=1"}, {7, "a=3 c=2"}}, "{a:3,b:1,c:2}"},
      {{{5, "a=3"}, {5, "a=9"}}, "{a:9}"},
      {{{5, "a='text"}, {5, "a=1"}}, "{a:1}"},
      {{{5, "a='text"}, {8, "a.b=1"}}, "{a:{b:1}}"},
      {{{3, "a.old=1"}, {5, "a='text"}, {8, "a.b=1"}}, "{a:{b:1}}"},
      {{{5, "a.b=1"}, {8, "a=2"}}, "{a:2}"},
      {{{5, "m.n.a=1"}, {8, "m.n.b=2"}}, "{m:{n:{a:1,b:2}}}"},
      {{{5, "x+=1,2"}, {8, "x+=3"}}, "{x:[1,2,3]}"},
      {{{5, "x.a=1"}, {8, "x+=3"}}, "{x:[3]}"},
      {{{5, "a=1 m.b=2"}, {7, "put m.c=3"}}, "{m:{c:3}}"},
      {{{5, "a=1 b=2"}, {7, "-a"}}, "{b:2}", "{a:deleted,b:2}"},
      {{{5, "m.a=1 m.b=2"}, {7, "-m.a"}}, "{m:{b:2}}", "{m:{a:deleted,b:2}}"},
      {{{5, "m.a=1"}, {6, "-m"}, {7, "m.b=2"}}, "{m:{b:2}}"},
      {{{5, "m.a=1"}, {6, "-m"}, {7, "-m.b"}}, "{}", "{m:{b:deleted}}"},
      {{{5, "a=1"}, {7, "drop"}}, "none", "{}"},
      {{{5, "a=1"}, {7, "drop"}, {9, "b=2"}}, "{b:2}"},
  };
  for (Case test : cases) {
    // next_permutation stops when it wraps round to sorted order, so starting unsorted would skip
    // permutations.
    std::ranges::sort(test.versions);
    do {
      std::vector<Document*> versions;
      for (const auto& [time, text] : test.versions) {
        versions.push_back(At(time, text));
      }
      SCOPED_TRACE(testing::PrintToString(test.versions));
      EXPECT_EQ(Render(Merge({}, versions)), test.merged);

      // What is merged with its deletes can be stored, and merged on to the same end.
      Document* stored = Parse(Serialize(*Merge({.keep_deletes = true}, versions), kWithTimes));
      EXPECT_EQ(Render(stored), test.with_deletes);
      // The other versions are already part of stored and get merged a second time. For x+=1,2 and
      // x+=3 the result must stay [1,2,3], with no element appended twice.
      versions.front() = stored;
      EXPECT_EQ(Render(Merge({}, versions)), test.merged);
    } while (std::ranges::next_permutation(test.versions).found);
  }
}

TEST_F(JsonReducerTest, GivesTheResultItsTimes) {
  CellTimeRange range;
  Document* merged = Merge({.time_range = &range}, {At(8, "a.b=1 s=2"), At(5, "a='text s=1")});
  EXPECT_TRUE(merged->times() == (TimeDescriptor{{5}, {8}}));
  EXPECT_EQ(merged->root_times().row_time.time, 8);
  // The map from 8 replaced text from 5, so a counts as created at 8 and keeps 5 as its delete
  // time. s held a number both times and stays created at 5.
  EXPECT_TRUE(merged->GetKeyValueAtPath("a")->times == (TimeDescriptor{{8}, {8}, {5}}));
  EXPECT_TRUE(merged->GetKeyValueAtPath("s")->times == (TimeDescriptor{{5}, {8}}));
  EXPECT_EQ(std::pair(range.lowest, range.highest), std::pair(int64_t{5}, int64_t{8}));
}

TEST_F(JsonReducerTest, NewerPartialArrayReplacesOtherTypes) {
  for (const char* older : {"x.a=1", "x='text"}) {
    Document* partial = At(8, "x+=3");
    partial->GetKeyValueAtPath("x")->times.create_time = {};
    EXPECT_EQ(Render(Merge({.keep_deletes = true}, {At(5, older), partial})), "{x:[3]}");
  }
}

TEST_F(JsonReducerTest, ReportsAndPurgesDeletes) {
  const std::vector field_deleted = {At(7, "-a"), At(5, "a=1")};
  EXPECT_TRUE(Merge({.mark_deletes = true}, field_deleted)->marks().inputs_had_deletes);
  EXPECT_FALSE(meta_.has_delete || meta_.has_delete_markers);
  // The marker from 7 survives a purge time of 7 and goes at 8, so only strictly older deletes are
  // purged. The value from 5 stays hidden either way.
  EXPECT_EQ(Render(Merge({.keep_deletes = true, .purge_time = 7}, field_deleted)), "{a:deleted}");
  EXPECT_TRUE(meta_.has_delete_markers);
  EXPECT_EQ(Render(Merge({.keep_deletes = true, .purge_time = 8}, field_deleted)), "{}");

  Document* dropped = At(7, "drop");
  EXPECT_EQ(Merge({.keep_deletes = true, .purge_time = 8}, {dropped}), nullptr);
  dropped->times().update_time = {};
  EXPECT_TRUE(Merge({.keep_deletes = true}, {dropped})->times() == (TimeDescriptor{{}, {7}, {7}}));
  EXPECT_TRUE(meta_.has_delete);
}

TEST_F(JsonReducerTest, LiveVersionsKeepOlderOnesAlive) {
  // 1050 reaches back to 950, so 900 alone is dropped. With 960 in between, which itself reaches
  // back to 860, the chain keeps 900 too.
  const JsonReduceOptions options{.ttl_floor = 1000, .ttl = 100};
  EXPECT_EQ(Render(Merge(options, {At(900, "a=1"), At(1050, "b=2")})), "{b:2}");
  EXPECT_EQ(Render(Merge(options, {At(900, "a=1"), At(960, "b=2"), At(1050, "c=3")})),
            "{a:1,b:2,c:3}");
  EXPECT_EQ(Merge({.min_time = 1000}, {At(999, "a=1"), nullptr}), nullptr);
}

TEST_F(JsonReducerTest, Projects) {
  const auto project = [&](std::vector<ProjectedPath> paths, JsonReduceOptions options) {
    options.projection = std::move(paths);
    return Merge(options, {At(5, "a.b=1 a.c=2 s=3 x+=10,11 y[0].p=1 y[0].q=2 y[1].p=3 y[2].p=5"),
                           At(7, "x+=12 -y[1]")});
  };
  const JsonReduceOptions positional{.positional_arrays = true};
  EXPECT_EQ(Render(project({{"s"}, {"a.b"}, {"missing"}}, {})), "{a:{b:1},s:3}");
  EXPECT_EQ(Render(project({{"a"}, {"a.b"}}, {})), "{a:{b:1,c:2}}");
  EXPECT_EQ(Render(project({{"s.below"}, {"a.z"}}, {})), "none");
  EXPECT_EQ(Render(project({{"a.z"}}, {.positional_arrays = true, .keep_empty = true})), "{a:{}}");
  // Without positional_arrays an index in the projection selects the whole array.
  EXPECT_EQ(Render(project({{"x[1]"}}, {})), "{x:[10,11,12]}");
  EXPECT_EQ(Render(project({{"x[]"}}, positional)), "{x:[10,11,12]}");
  EXPECT_EQ(Render(project({{"y[].p"}}, positional)), "{y:[{p:1},{p:5}]}");
  // Positions count live elements: y[1] was deleted, so the element written as y[2] is now at
  // position 1.
  EXPECT_EQ(Render(project({{"y[1]"}}, positional)), "{y:[{p:5}]}");

  Document* picked = project({{"x[2]"}, {"x[0]"}, {"x[9]"}}, positional);
  EXPECT_EQ(Render(picked), "{x:[10,12]}");
  // A selected element keeps its original position: 12 is second in the output but still found at
  // x[2].
  EXPECT_EQ(picked->getValue("x[2]")->INT64Value(), 12);
  EXPECT_TRUE(picked->marks().selected_by_position);
}

TEST_F(JsonReducerTest, KeepsTheOrderOfCreation) {
  const auto order = [](Document* merged) {
    std::string keys;
    for (uint32_t i = 0; const DocKeyValue* field = merged->GetKeyValueAtOrderIndex(i); ++i) {
      keys += field->key;
    }
    return keys;
  };
  const JsonReduceOptions options{.keep_deletes = true, .keep_field_order = true};
  Document* xy = Merge(options, {At(20, "y=1"), At(10, "x=1")});
  xy->GetKeyValueAtPath("y")->order_index = UINT32_MAX;
  EXPECT_EQ(order(Merge(options, {xy, At(15, "z=1")})), "xzy");
  // d was created at 5, so its later update does not move it. The delete marker for a comes after
  // b although it was written first. The time 1 << 40 would become 0 if cut to 32 bits and sort
  // before 5.
  EXPECT_EQ(order(Merge(options, {At(int64_t{1} << 40, "-a b=2 d=2"), At(5, "e=1 d=1 c=1")})),
            "edcba");
  EXPECT_EQ(order(Merge({.projection = {{"a"}, {"b"}}}, {At(5, "b=1 a=1")})), "ba");
}

TEST_F(JsonReducerTest, HandsALoneInputBackUndecoded) {
  Document* input = At(5, "a=1");
  EXPECT_EQ(Merge({}, {input}), input);
  EXPECT_TRUE(input->stored_form());
  // A purge time forces a real merge, so the input is not handed back. The next line shows the
  // same for an input with a delete marker, which has to be removed.
  EXPECT_NE(Merge({.purge_time = 5}, {input}), input);
  EXPECT_EQ(Render(Merge({}, {At(5, "a=1 -b")})), "{a:1}");
}

TEST_F(JsonReducerTest, HooksWatchAndDropFields) {
  std::vector<std::string> seen;
  const JsonRCRV2Callbacks own{
      .startNode = [](const DocKeyValue& field) { return field.key == "b"; }};
  const JsonRCRV2Callbacks callers{
      .startDoc = [&](auto& times) { seen.push_back(StrFormat("at %d", times.update_time.time)); },
      .startNode =
          [&](const DocKeyValue& field) {
            seen.push_back(StrFormat("%s%s", field.key, field.IsDeleteMarker() ? " deleted" : ""));
            return 0;
          },
      .endNode =
          [&](const DocKeyValue* field, const FPTreeNodeV2* node, const FieldDecision&) {
            seen.push_back(
                StrFormat("/%s %d %d", node->name(), node->path_flag(), field != nullptr));
          },
      .endDoc = [&](Document* merged) { seen.push_back(Render(merged)); }};

  JsonRCRV2 reducer({.projection = {{"a", true}, {"b"}, {"c"}}, .callbacks = &own});
  const ReducerInput input{Mutation("put a=1 b=2"), {.entry_time = 9, .is_set = true}};
  EXPECT_EQ(reducer.ReduceJson(arena_, {&input, 1}, &callers), 0);
  // b is missing because the reducer's own startNode drops it before the caller's hooks run. c is
  // projected but absent from a put, so it is announced as deleted and ends with a null field.
  EXPECT_THAT(seen, ElementsAre("at 9", "a", "/a 1 1", "c deleted", "/c 0 0", "{a:1}"));
}

TEST_F(JsonReducerTest, ReturnsTheErrorOfADamagedInput) {
  const std::string_view whole = Mutation("a=1 b=2");
  const ReducerInput cut{whole.substr(0, whole.size() - 3)};
  JsonRCRV2 reducer({});
  EXPECT_THAT(reducer.ReduceJson(arena_, {&cut, 1}), StatusIs(EINVAL));

  // Lazy parsing leaves the damage for Reduce to find. A lone input must fail as well, even though
  // an intact one comes back undecoded.
  std::vector versions = {Parse(cut.bytes, /*fully_decode=*/false), At(5, "c=3")};
  EXPECT_THAT(reducer.Reduce(arena_, versions), StatusIs(EINVAL));
  EXPECT_THAT(reducer.Reduce(arena_, std::span(versions).first(1)), StatusIs(EINVAL));
  EXPECT_EQ(reducer.Reduce({&cut, 1}, nullptr, ByteSink()), -1) << "cell streams are not its kind";
}

TEST_F(JsonReducerTest, DebugSwitchesPrintTheMerge) {
  printJsonDocs = enableReducerTracesV2 = true;
  const std::string trace = Captured(stdout, [&] {
    Merge({.ttl_floor = 16, .projection = {{"a"}}}, {At(15, "a=1"), At(16, "a=2")});
  });
  EXPECT_THAT(trace, HasSubstr("Reducer Projection Field #0, a\n"));
  // Times print in hex: 15 is below the floor of 16 and shows as f, while 16 shows as 10.
  EXPECT_THAT(trace, HasSubstr("Skipping doc index 0, updatetime f\n"));
  EXPECT_THAT(trace, HasSubstr("REDUCED DOC hasDeletes 0, rowts:10.0, ct:10.0, ut:10.0: dt:0.0, "));
}

}  // namespace
}  // namespace vorn::test
