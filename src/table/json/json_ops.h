#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/time_descriptor.h"
#include "table/json/json_codec.h"

// The documents of a JSON table by id: put, get (with a projection of field paths), scan, delete,
// and put or delete under a condition. They go through the C side's row objects and the row
// operations, one row per document, one family block per column family that holds a share.
//
// Everything an operation hands back, and its row objects, live in the caller's arena; the caller
// frees it once it has read the results and, for the asynchronous forms, once the last outcome has
// been delivered. Argument and per-document failures are also told on standard output.
//
// Codes are positive, but for those that the row operations pass on negated (a get's row error).

namespace vorn::fs {

class Arena;
class FilterMsg;
class Inode;
class JsonRecord;
class RowConstraint;
class Scanner;

// Outcomes of an asynchronous put or delete: `count` codes, each with the position of its
// document in the caller's list. Called once per batch of more than 20 outcomes and once with the
// rest, on a flusher thread or the caller's; every document's outcome comes exactly once. The
// arrays lie in the caller's arena.
using JsonDone = void (*)(void* arg, int* errors, int* indexes, int count);

// Puts the documents, each as one row, and returns once they are handed to the put buffers.
// `changeLog` marks the rows for the table's change log; `stamp`, when set, is the documents'
// time. A document that cannot be encoded, or that the buffers refuse, is reported through `done`
// with its code. Returns 0, or the submission's failure (the outcomes still all come).
int jsonPut(Inode& table, Arena& arena, std::span<JsonRecord* const> records, JsonDone done,
            void* arg, bool changeLog, TimeAndUniq stamp);

// Gets the documents of `ids`, with only the field paths `fields` when there are any, into
// `records` (one slot per id, each null on entry) and their codes into `*errOut` (an arena array
// of one per id). A missing document leaves its slot null with code 0. Returns the last decoded
// row's code, or the call's failure, which then is every row's code too.
int jsonGet(Inode& table, Arena& arena, std::span<const std::string_view> ids,
            std::span<const std::string_view> fields, int** errOut, JsonRecord** records,
            bool changeLog);
inline int jsonGet(Inode& table, Arena& arena, std::span<const std::string_view> ids, int** errOut,
                   JsonRecord** records) {
  return jsonGet(table, arena, ids, {}, errOut, records, false);
}

// One row of jsonGetShares as stored: whether it has bytes, and its families' shares, which lie
// in the caller's arena.
struct JsonStoredRow {
  bool found = false;
  std::span<const PerCFRowCol> shares;
};

// jsonGet without the decoding: the rows of `ids` into `rows` (one per id), their codes into
// `*errOut` as jsonGet gives them, a row that cannot be split into shares with EINVAL. Returns 0
// or the call's failure. With jsonDecodeShares it is jsonGet, for a caller that may already hold
// the document of a row's bytes.
int jsonGetShares(Inode& table, Arena& arena, std::span<const std::string_view> ids,
                  std::span<const std::string_view> fields, int** errOut,
                  std::span<JsonStoredRow> rows, bool changeLog);
// One row of jsonGetShares as jsonGet gives it, given its code: its document in the arena, null
// for a missing row, or its failure, which is told on standard output with the row's `index`.
Result<JsonRecord*> jsonDecodeShares(Inode& table, Arena& arena, std::string_view id,
                                     const JsonStoredRow& row, int code, size_t index);

// The family that stores a field path, and the path as that family stores it.
struct JsonFamilyOfPath {
  uint32_t familyId = 0;
  std::string_view relativePath;  // "v" and the rest after the family's path, or the whole path.
  std::string_view familyPath;    // "default" for the default family.
};
Status GetFamilyNameAndId(Inode& table, Arena& arena, std::string_view path, JsonFamilyOfPath* out);

// The row constraint of a projection: one version, and per family in ascending id its paths.
Status getJsonRowConstraint(Inode& table, Arena& arena, RowConstraint* rc,
                            std::span<const std::string_view> fields);

// The next document of a scan of a JSON table, or null at the end and on a failure; after a
// failure the scanner keeps the code, which its next step gives.
JsonRecord* jsonScanNext(Scanner& scanner, Arena& arena);

// Deletes the documents and waits: `*errOut` gets one code per id. Returns the delete's code.
int jsonDelete(Inode& table, Arena& arena, std::span<const std::string_view> ids, int** errOut);

// Deletes the documents with outcomes as jsonPut gives them.
int jsonDelete(Inode& table, Arena& arena, std::span<const std::string_view> ids, JsonDone done,
               void* arg);

// Puts (or deletes) each document only when its condition holds; `conditions` may be null, and so
// may each entry. Per document: `*errOut` its code, `*okOut` whether the condition held. Returns
// the last document's outcome (0 for none).
int jsonCheckAndPut(Inode& table, Arena& arena, FilterMsg** conditions,
                    std::span<JsonRecord* const> records, int** errOut, bool** okOut,
                    bool changeLog);
int jsonCheckAndDelete(Inode& table, Arena& arena, FilterMsg** conditions,
                       std::span<JsonRecord* const> records, int** errOut, bool** okOut,
                       bool changeLog);

}  // namespace vorn::fs
