// Encode, decode and merge rates of the row formats.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/arena.h"
#include "base/check.h"
#include "base/format.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/reduce/json_reducer.h"
#include "rowfmt/rowcol_encoder.h"

namespace vorn::fs {
namespace {

// Exactly 32 bytes, used as the value of every cell and field.
constexpr std::string_view kValue = "a value of some thirty-two bytes";

// The names are distinct and contain no dot, so as document paths they give that many top-level
// fields.
std::vector<std::string> Names(int64_t count) {
  std::vector<std::string> names;
  for (int64_t i = 0; i < count; ++i) {
    names.push_back(StrFormat("field%d", i));
  }
  return names;
}

// Writes one cell for each qualifier: column, then value header, then bytes. Clearing the row
// first keeps its capacity, so repeated calls can reuse the buffer.
void EncodeCells(const std::vector<std::string>& qualifiers, std::string* row) {
  row->clear();
  RowColEncoder encoder(AppendBytes(row));
  for (const std::string& qualifier : qualifiers) {
    VORN_CHECK(encoder.PutColumn(qualifier) == 0 && encoder.PutValue(1, true) == 0 &&
               encoder.PutBinary(kValue) == 0);
  }
}

// The document lives in the arena, so the reference is good only as long as the arena is.
Document& Build(Arena& arena, const std::vector<std::string>& paths) {
  Document& root = *Document::NewRoot(arena);
  for (const std::string& path : paths) {
    VORN_CHECK(root.set(path, kValue).ok());
  }
  return root;
}

// Returns a copy, because the serialized bytes lie in an arena that ends with this function.
std::string Stored(const std::vector<std::string>& paths) {
  Arena arena;
  return std::string(*SerializeToArena(Build(arena, paths), arena));
}

// The argument of each benchmark is its number of cells, fields or levels.
void Report(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * bytes);
}

void CellsEncode(benchmark::State& state) {
  const std::vector<std::string> qualifiers = Names(state.range(0));
  std::string row;
  for (auto _ : state) {
    EncodeCells(qualifiers, &row);
  }
  Report(state, row.size());
}

// The row is encoded once, outside the timed loop. One ParsedRow serves all passes and is cleared
// before each.
void CellsDecode(benchmark::State& state) {
  std::string row;
  EncodeCells(Names(state.range(0)), &row);
  const RowColDecoder decoder(RowColToParsedRow);
  ParsedRow parsed;
  for (auto _ : state) {
    parsed.Clear(row.data());
    VORN_CHECK(decoder.Decode(row, &parsed) == 0);
  }
  Report(state, row.size());
}

// Each pass times a new arena, the building of the document, its serialization and the copy out of
// the arena.
void BuildAndEncode(benchmark::State& state, const std::vector<std::string>& paths) {
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = Stored(paths).size();
  }
  Report(state, bytes);
}

void WideDocumentBuildAndEncode(benchmark::State& state) {
  BuildAndEncode(state, Names(state.range(0)));
}

// One field at the end of a chain of maps. The path starts with one level and the loop adds the
// rest, so an argument of 3 gives m.m.m.
void DeepDocumentBuildAndEncode(benchmark::State& state) {
  std::string path = "m";
  for (int64_t level = 1; level < state.range(0); ++level) {
    path += ".m";
  }
  BuildAndEncode(state, {path});
}

// The document is built before the timing starts, so unlike BuildAndEncode this measures
// serialization alone, into a buffer that keeps its capacity.
void DocumentEncode(benchmark::State& state) {
  const std::vector<std::string> paths = Names(state.range(0));
  Arena arena;
  Document& document = Build(arena, paths);
  std::string bytes;
  for (auto _ : state) {
    bytes.clear();
    ByteWriter writer(AppendBytes(&bytes));
    VORN_CHECK(RowColSerialize(document, writer).ok());
  }
  Report(state, bytes.size());
}

void DocumentDecode(benchmark::State& state) {
  const std::string bytes = Stored(Names(state.range(0)));
  for (auto _ : state) {
    // A new arena for each pass keeps memory from piling up over the run; its setup and release
    // are part of the measured time.
    Arena arena;
    VORN_CHECK(DecodeJsonDocFromBuffer(arena, bytes).ok());
  }
  Report(state, bytes.size());
}

void DocumentDecodeAndMergeTwo(benchmark::State& state) {
  const std::string bytes = Stored(Names(state.range(0)));
  // Both versions are the same bytes, so every field occurs in both and has to be merged. Report
  // counts the input twice for the same reason.
  const ReducerInput versions[] = {{bytes}, {bytes}};
  for (auto _ : state) {
    Arena arena;
    VORN_CHECK(JsonRCRV2({}).ReduceJson(arena, versions).ok());
  }
  Report(state, 2 * bytes.size());
}

BENCHMARK(CellsEncode)->Arg(100);
BENCHMARK(CellsDecode)->Arg(100);
BENCHMARK(WideDocumentBuildAndEncode)->Arg(100)->Arg(10'000)->Arg(100'000);
BENCHMARK(DeepDocumentBuildAndEncode)->Arg(50)->Arg(500);
BENCHMARK(DocumentEncode)->Arg(100)->Arg(100'000);
BENCHMARK(DocumentDecode)->Arg(100)->Arg(100'000);
BENCHMARK(DocumentDecodeAndMergeTwo)->Arg(100);

}  // namespace
}  // namespace vorn::fs
