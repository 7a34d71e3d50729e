// Documents put or deleted only when their condition holds.

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/arena.h"
#include "file/inode/inode.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "table/json/json_codec.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/rows/c_update_and_get.h"
#include "table/rows/conditional.h"

namespace vorn::fs {
namespace {

// One record's condition in sendable form. A failure to serialize is kept apart from having no
// condition, because empty `bytes` with `ok` true lets the write go out unconditionally.
struct Condition {
  bool ok = true;
  std::string_view bytes;  // Empty: none.
};

Condition SerializeCondition(Arena& arena, FilterMsg** conditions, size_t i) {
  // A null array, a null entry and a message that encodes to zero bytes all count as having no
  // condition.
  if (conditions == nullptr || conditions[i] == nullptr || conditions[i]->ByteSizeLong() == 0) {
    return {};
  }
  std::string bytes;
  if (!conditions[i]->SerializeToString(&bytes)) {
    std::printf("ERROR during serialization of filter @ %d.\n", static_cast<int>(i));
    return {.ok = false};
  }
  // The view must point at an arena copy, since the local string ends with this function.
  return {.bytes = arena.Copy(bytes)};
}

// The constraint that reads back each family written, whole.
std::string FamiliesConstraint(std::span<const int> ids) {
  RowConstraint rc;
  for (const int id : ids) rc.add_qualifiers()->set_cfid(id);
  return rc.SerializeAsString();
}

// Sends one call per record, so a failure neither stops the records after it nor undoes those
// before. The code returned is overwritten by each record in turn: if the second of three fails in
// the call and the third goes through, the result is 0 and only the second entry of the error
// array tells of the failure. Both output arrays live in `arena`.
int jsonCheckAndHelper(Inode& table, Arena& arena, FilterMsg** conditions,
                       std::span<JsonRecord* const> records, int** errOut, bool** okOut,
                       bool isDelete, bool changeLog) {
  std::span<int> errors = arena.NewArray<int>(records.size());
  std::span<bool> held = arena.NewArray<bool>(records.size());
  int last = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    JsonRecord* record = records[i];
    // A null entry becomes EINVAL here, before `encode` would need the reference to it.
    const Result<std::span<PerCFRowCol>> shares =
        record != nullptr ? JsonCoDec::encode(arena, table, *record) : Status(EINVAL);
    if (!shares.ok()) {
      std::printf("ERROR %d during encoding @ %d. Ret col = %p\n", shares.code(),
                  static_cast<int>(i), nullptr);
      errors[i] = last = shares.code();
      continue;
    }
    const Condition condition = SerializeCondition(arena, conditions, i);
    if (!condition.ok) {
      errors[i] = EINVAL;
      last = 0;
      continue;
    }
    std::vector<std::string_view> values;
    std::vector<int> ids;
    for (const PerCFRowCol& share : *shares) {
      // Skipping adds to neither list, so `values[k]` stays the share of family `ids[k]`.
      if (share.rowCol.empty()) continue;
      values.push_back(share.rowCol);
      ids.push_back(static_cast<int>(share.cfId));
    }
    const std::string readConstraint = FamiliesConstraint(ids);
    VornCUpdateAndGet outcome;
    outcome.status = 1;
    const int code =
        apiCommonUpdateAndGetRPC(&outcome, table, true, record->key, values, ids, readConstraint,
                                 condition.bytes, isDelete, false, changeLog);
    last = code;
    if (code != 0) {
      errors[i] = code;
      continue;
    }
    // A call that went through still carries two answers: the update's own status, and the
    // condition's, where 0 sets the flag to true.
    errors[i] = outcome.updateStatus;
    held[i] = outcome.conditionStatus == 0;
  }
  if (errOut != nullptr) *errOut = errors.data();
  if (okOut != nullptr) *okOut = held.data();
  return last;
}

}  // namespace

int jsonCheckAndPut(Inode& table, Arena& arena, FilterMsg** conditions,
                    std::span<JsonRecord* const> records, int** errOut, bool** okOut,
                    bool changeLog) {
  return jsonCheckAndHelper(table, arena, conditions, records, errOut, okOut, false, changeLog);
}

int jsonCheckAndDelete(Inode& table, Arena& arena, FilterMsg** conditions,
                       std::span<JsonRecord* const> records, int** errOut, bool** okOut,
                       bool changeLog) {
  // A delete takes the same path as a put, encoding included, so a record without a document gets
  // EINVAL here too.
  return jsonCheckAndHelper(table, arena, conditions, records, errOut, okOut, true, changeLog);
}

}  // namespace vorn::fs
