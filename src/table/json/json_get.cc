// Documents read by id, and read in a scan.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/arena.h"
#include "base/scope_guard.h"
#include "file/inode/inode.h"
#include "table/core/table.h"
#include "table/json/json_codec.h"
#include "table/json/json_fields.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_get.h"
#include "table/rows/gets.h"
#include "table/scan/scanner.h"

namespace vorn::fs {
namespace {

// For failures that concern the whole call, so that every id reports the same code.
void SetAll(std::span<int> errors, int code) {
  for (int& error : errors) error = code;
}

// The get of one id, with the columns of the projection.
std::unique_ptr<VornCGet> MakeGet(std::string_view id, std::span<const JsonFamilyOfPath> fields) {
  auto get = std::make_unique<VornCGet>(id);
  for (const JsonFamilyOfPath& field : fields) {
    get->rowConstraint.addColumn(field.familyPath.data(), field.familyPath.size(),
                                 reinterpret_cast<const uint8_t*>(field.relativePath.data()),
                                 field.relativePath.size(), true, static_cast<int>(field.familyId));
  }
  return get;
}

// The family shares of a get's result, copied into the arena so that they outlive the reply;
// `found` false for a row without bytes.
Status ResultShares(Arena& arena, const VornCResult* result, JsonStoredRow* row) {
  *row = {};
  // An absent row is no error: the row keeps its default state and the code is 0.
  if (result == nullptr || result->rowBufferLen == 0) return Status::Ok();
  if (!result->isJson) return Status(EINVAL);
  const size_t count = result->getFamilyCount();
  // One copy of the whole buffer serves all families; the shares are views into it.
  const std::string_view bytes = arena.Copy({result->rowBuffer, result->rowBufferLen});
  std::span<PerCFRowCol> shares = arena.NewArray<PerCFRowCol>(count);
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    const int begin = result->getJsonCFOffset(i);
    // A share ends where the next one begins, and the last one at the end of the buffer. With
    // offsets 0, 40, 40 and 100 bytes, the shares are 0 to 40, an empty one, and 40 to 100.
    const int end = i + 1 < count ? result->getJsonCFOffset(i + 1) : static_cast<int>(bytes.size());
    // Checked before the cut, because `substr` throws for a start past the end and a negative
    // length would turn into a huge one.
    if (begin < 0 || end < begin || static_cast<size_t>(end) > bytes.size()) {
      return Status(EINVAL);
    }
    // An empty share must not get into the list: JsonCoDec::decode refuses the whole row for one.
    if (end == begin) continue;
    shares[used++] = {.cfId = static_cast<uint32_t>(result->getCfId(i)),
                      .rowCol = bytes.substr(begin, end - begin)};
  }
  *row = {.found = true, .shares = shares.first(used)};
  return Status::Ok();
}

}  // namespace

// Fetches all ids with one call. A failure of the arguments, the field paths or the call is
// returned; the latter two are also set for every id. A row whose result cannot be cut into shares
// only sets its own error, and the return value stays 0.
int jsonGetShares(Inode& table, Arena& arena, std::span<const std::string_view> ids,
                  std::span<const std::string_view> fields, int** errOut,
                  std::span<JsonStoredRow> rows, bool changeLog) {
  // Empty `ids` must stop here, since the cleanup below reads the first get.
  if (ids.empty() || errOut == nullptr || rows.size() != ids.size()) {
    std::printf("ERROR: Invalid arguments for get ids=%p errOut=%p\n",
                static_cast<const void*>(ids.data()), static_cast<void*>(errOut));
    return EINVAL;
  }
  std::span<int> errors = arena.NewArray<int>(ids.size());
  *errOut = errors.data();

  const Result<std::vector<JsonFamilyOfPath>> resolved = ResolveFieldPaths(table, arena, fields);
  if (!resolved.ok()) {
    SetAll(errors, resolved.code());
    return resolved.code();
  }
  // `owned` keeps the gets alive while `gets` lends their addresses to the call; the results are
  // read from the same objects afterwards, at the index of their id.
  std::vector<std::unique_ptr<VornCGet>> owned;
  std::vector<ApiCommonGet*> gets;
  owned.reserve(ids.size());
  for (const std::string_view id : ids) {
    owned.push_back(MakeGet(id, *resolved));
    gets.push_back(owned.back().get());
  }
  // `release` is the document switch of the get: the results are documents, in `arena`.
  const int got = apiCommonGet(gets, false, table, &arena, changeLog, true);
  // Every share below is copied out of the reply, so its bytes go now.
  const ScopeGuard free_reply([&] { apiCommonFreeArenas(owned.front()->allocator); });
  // The guard is already set up here, so the reply is released on this return as well.
  if (got != 0) {
    SetAll(errors, got);
    return got;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    errors[i] = ResultShares(arena, owned[i]->result, &rows[i]).code();
  }
  return 0;
}

// Turns one fetched row into a record, with three outcomes: an error, a null record for an absent
// row, or a record with its document. `code` is the row's code from the fetch; when it is not 0
// nothing is decoded and it is passed on. `index` serves only the printed line.
Result<JsonRecord*> jsonDecodeShares(Inode& table, Arena& arena, std::string_view id,
                                     const JsonStoredRow& row, int code, size_t index) {
  Status decoded(code);
  JsonRecord* record = nullptr;
  if (decoded.ok() && row.found) {
    record = JsonRecord::New(arena, id);
    decoded = JsonCoDec::decode(arena, table, row.shares, *record);
  }
  if (!decoded.ok()) {
    std::printf("ERROR: %d during decoding @ %d.\n", decoded.code(), static_cast<int>(index));
    return decoded;
  }
  return record;
}

// Reads and decodes the documents of `ids`. An entry of `records` that is null afterwards means an
// absent row or a failed one, and the error array tells which.
int jsonGet(Inode& table, Arena& arena, std::span<const std::string_view> ids,
            std::span<const std::string_view> fields, int** errOut, JsonRecord** records,
            bool changeLog) {
  if (ids.empty() || errOut == nullptr || records == nullptr) {
    std::printf("ERROR: Invalid arguments for get ids=%p errOut=%p\n",
                static_cast<const void*>(ids.data()), static_cast<void*>(errOut));
    return EINVAL;
  }
  // All slots are checked before anything is fetched, so this refusal leaves `errOut` unset.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (records[i] != nullptr) {
      std::printf("ERROR: Record should be NULL for %d in list - it is %p\n", static_cast<int>(i),
                  static_cast<void*>(records[i]));
      return EINVAL;
    }
  }
  std::vector<JsonStoredRow> rows(ids.size());
  if (const int got = jsonGetShares(table, arena, ids, fields, errOut, rows, changeLog); got != 0) {
    return got;
  }
  int* const errors = *errOut;
  int last = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const Result<JsonRecord*> record =
        jsonDecodeShares(table, arena, ids[i], rows[i], errors[i], i);
    if (!record.ok()) {
      errors[i] = last = record.code();
      continue;
    }
    records[i] = *record;
    // Only a document that was found resets the code. If the first id fails and the second is
    // absent, the failure is returned; if the second is found, the result is 0. Callers therefore
    // need the error of each id.
    if (*record != nullptr) last = 0;
  }
  return last;
}

// Returns the next document, or null at the end of the scan, when the scanner fails, and when the
// row cannot be decoded.
JsonRecord* jsonScanNext(Scanner& scanner, Arena& arena) {
  ScannedRow row;
  int returned = 0;
  if (const int code = scanner.Next(1, &row, &returned, nullptr); code != 0) {
    std::printf("Scanner failed to get a row - error = %d\n", code);
    return nullptr;
  }
  if (returned == 0) return nullptr;
  // The row's buffer goes once the scan moves past it; the document stays in the arena.
  const std::string_view bytes = arena.Copy({row.bytes, row.key_len + row.value_len});
  const std::string_view key = bytes.substr(0, row.key_len);
  std::vector<PerCFRowCol> shares;
  shares.reserve(static_cast<size_t>(row.num_families));
  // The families' bytes follow the key without gaps, in the order of `family_ids`. With a key of 3
  // bytes and lengths 10, 0 and 5, the shares start at 3 and 13, and `offset` ends at 18.
  uint64_t offset = row.key_len;
  for (int i = 0; i < row.num_families; ++i) {
    const auto length = static_cast<uint64_t>(row.family_lens[i]);
    if (length != 0) {
      shares.push_back({.cfId = static_cast<uint32_t>(row.family_ids[i]),
                        .rowCol = bytes.substr(offset, length)});
    }
    offset += length;
  }
  auto* record = arena.New<JsonRecord>(arena, key);
  // A row whose families a projection left empty is a document without fields.
  if (shares.empty() && offset <= bytes.size()) {
    // Decoding is no way here, since it answers an empty list of shares with EINVAL.
    record->EnsureDocument();
    return record;
  }
  const Status decoded = offset > bytes.size()
                             ? Status(EINVAL)
                             : JsonCoDec::decode(arena, scanner.table().inode(), shares, *record);
  if (!decoded.ok()) {
    std::printf("ERROR: Decode failed during scan of key %.*s\n", static_cast<int>(key.size()),
                key.data());
    // The scanner is given the code because null alone is also what the end of the scan returns.
    scanner.Fail(decoded.code());
    return nullptr;
  }
  return record;
}

}  // namespace vorn::fs
