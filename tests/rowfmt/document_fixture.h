#pragma once

#include <random>
#include <string>
#include <string_view>

#include "base/arena.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"
#include "support/status_matchers.h"
#include "support/stream_capture.h"

namespace vorn::test {

// "84 01" to two bytes, and back.
std::string Bytes(std::string_view hex);
std::string Hex(std::string_view bytes);

// Changes, inserts or removes a few bytes.
std::string Mutate(std::string bytes, std::mt19937& random);

// Such as {a:1,b:["x",true],c:deleted}, in slot order; "none" for null.
std::string Render(fs::Document* document);

// Also checks that the document is as long as it was sized.
std::string Serialize(fs::Document& document, const fs::SerializeOptions& options = {});

inline const fs::SerializeOptions kWithTimes = {.keep_field_times = true};

// Expects the same times and order indexes, at every depth.
void ExpectSameTimesAndOrder(fs::Document& a, fs::Document& b);

class DocumentFixture : public testing::Test {
 protected:
  fs::Document* NewRoot() { return fs::Document::NewRoot(arena_); }

  // Parses a copy of `bytes` that lives in the arena. Null, with a test failure, if it cannot.
  fs::Document* Parse(std::string_view bytes, bool fully_decode = true);

  // A root with values of every type, nested maps and arrays, and times near and far.
  fs::Document* Generate(std::mt19937& random, int fields);

  fs::Arena arena_;
};

}  // namespace vorn::test
