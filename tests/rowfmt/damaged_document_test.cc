/*
 * Feeds cut and randomly altered serialized documents to the parser and checks that each is either
 * refused or gives a document that the merge and writing code can handle. The constructor builds
 * the samples from one generated document: written with and without field times, then compressed
 * with each of three codecs. IsRefusedOrSound judges one damaged input and adds to accepted_ when
 * it parses. One test requires that count to stay at zero, the other that it grows large, so a
 * parser that refuses everything cannot pass both.
 */
#include <vector>

#include "rowfmt/doc/document_compression.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_text.h"
#include "rowfmt/document_fixture.h"
#include "rowfmt/partial_document.h"
#include "rowfmt/reduce/json_reducer.h"

namespace vorn::test {
namespace {

using namespace fs;

class DamagedDocumentTest : public DocumentFixture {
 protected:
  // The padding is set after the first two samples are taken, so they stay short. A run of 3000
  // equal bytes gives the codecs something to shrink. Each compressed result is copied out of the
  // arena into a string of its own.
  DamagedDocumentTest() {
    Document* document = Generate(random_, 24);
    const std::string padding(3000, 'x');
    samples_.push_back(Serialize(*document, kWithTimes));
    samples_.push_back(Serialize(*document));
    EXPECT_OK(document->set("padding", padding));
    for (const uint32_t codec : {1, 2, 3}) {
      samples_.emplace_back(*CompressSerializedDoc(Serialize(*document), codec, arena_));
    }
  }

  // Whatever parses must be fit to be printed, copied, merged, and written so that it reads back.
  bool IsRefusedOrSound(std::string_view damaged) {
    const std::vector<char> exact(damaged.begin(), damaged.end());  // No slack for stray reads.
    const std::string_view bytes(exact.data(), exact.size());
    Arena arena;
    // The outcome does not matter here. The call only exercises the partial parser on the same
    // bytes, before the full parser can end the function early.
    StatusOf(ParseDocFromPartialRowCol(arena, {.bytes = bytes})).IgnoreError();
    const Result<Document*> parsed = DecodeJsonDocFromBuffer(arena, bytes);
    if (!parsed.ok()) return true;
    ++accepted_;

    BoundedText text(4000);
    ToString(**parsed, /*with_times=*/true, text);
    // The damaged bytes are merged with an undamaged sample. A document that parsed but cannot be
    // merged counts as unsound.
    const ReducerInput versions[] = {{bytes}, {samples_.front()}};
    if (!JsonRCRV2({.keep_deletes = true, .keep_field_order = true})
             .ReduceJson(arena, versions)
             .ok()) {
      return false;
    }
    const Result<std::string_view> rewritten =
        SerializeToArena(*(*parsed)->CopyToArena(arena), arena);
    // If writing failed, an empty view is decoded instead. Empty input is refused, as the
    // zero-length prefix below requires, so a failed write also ends as unsound.
    const Result<Document*> again = DecodeJsonDocFromBuffer(arena, rewritten.value_or({}));
    return again.ok() && (*again)->StronglyEquals(**parsed);
  }

  std::mt19937 random_{1};
  std::vector<std::string> samples_;
  int accepted_ = 0;
};

TEST_F(DamagedDocumentTest, NoProperPrefixDecodes) {
  Captured(stdout, [&] {
    for (const std::string_view sample : samples_) {
      for (size_t length = 0; length < sample.size(); ++length) {
        // The return value is dropped because accepted_ already records whatever parsed. The
        // length stops one short of the full sample, which would decode.
        IsRefusedOrSound(sample.substr(0, length));
      }
    }
  });
  EXPECT_EQ(accepted_, 0);
}

TEST_F(DamagedDocumentTest, MutationsAreRefusedOrSound) {
  std::vector<std::string> unsound;
  Captured(stdout, [&] {
    for (int round = 0; round < 10000; ++round) {
      // The rounds go over the five samples in turn, 2000 each. Mutate works on its own copy, so
      // changes do not pile up from round to round.
      const std::string damaged = Mutate(samples_[round % samples_.size()], random_);
      if (!IsRefusedOrSound(damaged)) unsound.push_back(Hex(damaged));
    }
  });
  EXPECT_THAT(unsound, testing::IsEmpty());
  EXPECT_GT(accepted_, 1000) << "too few mutations get past the parser to test the rest";
}

}  // namespace
}  // namespace vorn::test
