// Building and sending mutations.

#include <cstdint>
#include <string_view>

#include "api/table/argument_check.h"
#include "api/table/client_handle.h"
#include "api/table/mdb.h"
#include "api/table/mutation_handle.h"
#include "api/table/send.h"
#include "table/rows/c_increment.h"
#include "table/rows/c_put.h"

using namespace vorn::db;

namespace {

constexpr uint8_t kColumnDelete = 24;       // The columns' versions at or before each time.
constexpr uint8_t kColumnDeleteExact = 28;  // The columns' versions of exactly each time.

// The shared body of the create calls; pointerText lets each name its own out pointer in the
// refusal. The out pointer is written only after Make succeeds, so on an error the caller's
// variable keeps its old value and must not be taken for a handle.
int32_t Create(const byte_t* key, size_t key_len, hb_mutation_t* mutation, uint32_t kind,
               const char* pointerText) {
  if (const int refused = CheckArguments({{key == nullptr, "row key is NULL"},
                                          {key_len == 0, "row key len is 0"},
                                          {mutation == nullptr, pointerText}})) {
    return refused;
  }
  ZedaZOMutationHandle* made = ZedaZOMutationHandle::Make(key, key_len, kind);
  if (made == nullptr) return EINVAL;
  *mutation = made;
  return 0;
}

const char* Chars(const byte_t* bytes) { return reinterpret_cast<const char*>(bytes); }

// The put-like row of a handle, or EINVAL for an increment's.
vorn::fs::VornCPut* PutOf(hb_mutation_t mutation, int* refused) {
  // An increment has no put-like row, so put() gives null for it. The public types for puts,
  // deletes, appends and increments all pass as hb_mutation_t, so the compiler does not stop an
  // increment from reaching a put call; this check does.
  vorn::fs::VornCPut* put = Mutation(mutation)->put();
  *refused = put != nullptr ? 0 : MDB_REFUSE("mutation handle is an increment");
  return put;
}

// Holds the caller's pointers without copying what they point at, so it must not outlive the call
// that builds it. A delete cell carries a null value of length 0.
struct FamilyCell {
  const byte_t* family;
  size_t familyLen;
  const byte_t* qualifier;
  size_t qualifierLen;
  const byte_t* value;
  size_t valueLen;
  int64_t timestamp;
  bool isDelete;
};

// A cell of a put, append or delete. A qualifier given as null is absent, whatever its length.
// An index put or delete shows the cell to its index information first, which may take it for
// itself or refuse its value.
int32_t AddCell(vorn::fs::VornCPut& put, const FamilyCell& cell) {
  // A null qualifier with a length of 5 gives 0 here, so neither the string_view below nor addCell
  // is told of bytes that are not there.
  const size_t qualifierLen = cell.qualifier != nullptr ? cell.qualifierLen : 0;
  if (put.msiInfo != nullptr) {
    const std::string_view qualifier(Chars(cell.qualifier), qualifierLen);
    bool consumed = false;
    if (!put.msiInfo
             ->AddCell({Chars(cell.family), cell.familyLen}, qualifier,
                       {Chars(cell.value), cell.value != nullptr ? cell.valueLen : 0},
                       cell.timestamp, cell.isDelete, &consumed)
             .ok()) {
      return MDB_REFUSE("the value of the index column %s does not fit it", qualifier);
    }
    // The index information has taken the cell, so the call ends as a success without adding it to
    // the families as well.
    if (consumed) return 0;
  }
  put.families.addCell(Chars(cell.family), cell.familyLen, cell.qualifier, qualifierLen, cell.value,
                       cell.valueLen, cell.timestamp, cell.isDelete);
  return 0;
}

int CheckFamily(hb_mutation_t mutation, const char* handleText, const byte_t* family,
                size_t family_len) {
  return CheckArguments({{mutation == nullptr, handleText},
                         {family == nullptr, "family name is NULL"},
                         {family_len == 0, "family name len is 0"}});
}

// The path for cells given as separate arguments: qualifier and value must both be present and not
// empty. The row is touched only after these checks, so a call they refuse leaves the handle as it
// was.
int32_t AddValueCell(hb_mutation_t mutation, const FamilyCell& cell, bool timed) {
  if (const int refused =
          CheckFamily(mutation, "put handle is NULL", cell.family, cell.familyLen)) {
    return refused;
  }
  // The time is tested only for a caller that gave one; 0 passes and -1 is refused.
  if (const int refused =
          CheckArguments({{cell.qualifier == nullptr, "qualifier name is NULL"},
                          {cell.qualifierLen == 0, "qualifier name len is 0"},
                          {cell.value == nullptr, "value is NULL"},
                          {cell.valueLen == 0, "value len is 0"},
                          {timed && cell.timestamp < 0, "timestamp cannot be negative"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCPut* put = PutOf(mutation, &refused);
  if (put == nullptr) return refused;
  return AddCell(*put, cell);
}

int32_t AddRecordCell(hb_mutation_t mutation, const hb_cell_t* cell, const char* handleText) {
  if (const int refused = CheckArguments(
          {{mutation == nullptr, handleText}, {cell == nullptr, "cell handle is NULL"}})) {
    return refused;
  }
  // A check of its own, because the conditions are all evaluated before CheckArguments runs: in
  // the list above, cell->ts would be read through a null cell.
  if (const int refused = CheckArguments({{cell->ts < 0, "cell timestamp cannot be negative"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCPut* put = PutOf(mutation, &refused);
  if (put == nullptr) return refused;
  return AddCell(*put, {cell->family, cell->family_len, cell->qualifier, cell->qualifier_len,
                        cell->value, cell->value_len, cell->ts, false});
}

}  // namespace

int32_t mdb_put_create_common(const byte_t* key, size_t key_len, hb_put_t* put, uint32_t kind) {
  return Create(key, key_len, put, kind, "put pointer is NULL");
}

int32_t mdb_put_create(const byte_t* key, size_t key_len, hb_put_t* put) {
  return Create(key, key_len, put, kPutMutation, "put pointer is NULL");
}

int32_t mdb_delete_create_common(const byte_t* key, size_t key_len, hb_delete_t* del,
                                 uint32_t kind) {
  return Create(key, key_len, del, kind, "delete pointer is NULL");
}

int32_t mdb_delete_create(const byte_t* key, size_t key_len, hb_delete_t* del) {
  return Create(key, key_len, del, kDeleteMutation, "delete pointer is NULL");
}

int32_t mdb_increment_create(const byte_t* key, size_t key_len, hb_increment_t* increment) {
  return Create(key, key_len, increment, kIncrementMutation, "increment pointer is NULL");
}

int32_t mdb_append_create(const byte_t* key, size_t key_len, hb_append_t* append) {
  return Create(key, key_len, append, kAppendMutation, "append pointer is NULL");
}

// Takes exactly table_len characters, so the name needs no terminator. Creating a mutation asks
// for no table, and the send refuses the handle while this name is empty.
int32_t mdb_mutation_set_table(hb_mutation_t mutation, const char* table, size_t table_len) {
  if (const int refused = CheckArguments({{mutation == nullptr, "mutation handle is NULL"},
                                          {table == nullptr, "table name is NULL"},
                                          {table_len == 0, "table name len is 0"}})) {
    return refused;
  }
  Mutation(mutation)->row->tableName = {table, table_len};
  return 0;
}

int32_t mdb_mutation_set_namespace(hb_mutation_t mutation, const char* name_space,
                                   size_t name_space_len) {
  if (const int refused = CheckArguments({{mutation == nullptr, "mutation handle is NULL"},
                                          {name_space == nullptr, "namespace name is NULL"},
                                          {name_space_len == 0, "namespace name len is 0"}})) {
    return refused;
  }
  Mutation(mutation)->row->tableNamespace = {name_space, name_space_len};
  return 0;
}

int32_t mdb_mutation_set_row(hb_mutation_t mutation, const byte_t* key, size_t key_len) {
  if (const int refused = CheckArguments({{mutation == nullptr, "mutation handle is NULL"},
                                          {key == nullptr, "row key is NULL"},
                                          {key_len == 0, "row key len is 0"}})) {
    return refused;
  }
  return Mutation(mutation)->row->setRow(key, key_len);
}

int32_t mdb_mutation_set_bufferable(hb_mutation_t mutation, bool bufferable) {
  if (const int refused = CheckArguments({{mutation == nullptr, "mutation handle is NULL"}})) {
    return refused;
  }
  ZedaZOMutationHandle& handle = *Mutation(mutation);
  // Refused for these two kinds even when bufferable is false, so a caller that sets the flag on
  // every mutation must expect an error here.
  if (handle.kind == kAppendMutation || handle.kind == kIncrementMutation) {
    return MDB_REFUSE("Cannot set bufferable property on this mutation type");
  }
  handle.bufferable = bufferable;
  return 0;
}

// Answers ENOTSUP whatever it is given, a null handle included, and changes nothing.
int32_t mdb_mutation_set_durability(hb_mutation_t /*mutation*/, bool /*durability*/) {
  return ENOTSUP;
}

int32_t mdb_delete_set_timestamp(hb_delete_t del, int64_t timestamp) {
  if (const int refused = CheckArguments({{del == nullptr, "delete handle is NULL"},
                                          {timestamp < 0, "timestamp cannot be negative"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCPut* put = PutOf(del, &refused);
  if (put == nullptr) return refused;
  put->setTimeStamp(timestamp);
  return 0;
}

int32_t mdb_delete_set_minsnapid(hb_delete_t del, uint64_t min_snap_id) {
  if (const int refused = CheckArguments({{del == nullptr, "delete handle is NULL"}})) {
    return refused;
  }
  Mutation(del)->row->setMinSnapId(min_snap_id);
  return 0;
}

int32_t mdb_mutation_destroy(hb_mutation_t mutation) {
  if (const int refused = CheckArguments({{mutation == nullptr, "mutation handle is NULL"}})) {
    return refused;
  }
  // Workers may still be using the handle between the send and its call-back, and deleting it then
  // would leave them a dangling pointer. The flag drops just before the call-back, so the
  // call-back itself may destroy the handle.
  if (Mutation(mutation)->inFlight) {
    return MDB_REFUSE("mutation handle is in use by an operation in progress");
  }
  delete Mutation(mutation);
  return 0;
}

// With no time from the caller, the cell carries INT64_MAX as its timestamp.
int32_t mdb_put_add_column(hb_put_t put, const byte_t* family, size_t family_len,
                           const byte_t* qualifier, size_t qualifier_len, const byte_t* value,
                           size_t value_len) {
  return AddValueCell(
      put, {family, family_len, qualifier, qualifier_len, value, value_len, INT64_MAX, false},
      /*timed=*/false);
}

int32_t mdb_put_add_ts_column(hb_put_t put, const byte_t* family, size_t family_len,
                              const byte_t* qualifier, size_t qualifier_len, const byte_t* value,
                              size_t value_len, int64_t timestamp) {
  return AddValueCell(
      put, {family, family_len, qualifier, qualifier_len, value, value_len, timestamp, false},
      /*timed=*/true);
}

// Puts a delete cell into a put's row, so one send can carry both. Unlike for an added value, the
// qualifier may be null, and the cell then names the family alone.
int32_t mdb_put_add_delete_column(hb_put_t put, const byte_t* family, size_t family_len,
                                  const byte_t* qualifier, size_t qualifier_len,
                                  int64_t timestamp) {
  if (const int refused = CheckFamily(put, "put handle is NULL", family, family_len)) {
    return refused;
  }
  if (const int refused = CheckArguments({{timestamp < 0, "timestamp cannot be negative"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCPut* row = PutOf(put, &refused);
  if (row == nullptr) return refused;
  return AddCell(*row, {family, family_len, qualifier, qualifier_len, nullptr, 0, timestamp, true});
}

namespace {

// A column delete: the first one sets the delete's kind, and the two kinds do not mix.
int32_t AddDeleteColumn(hb_delete_t del, const FamilyCell& cell, bool exact) {
  if (const int refused = CheckFamily(del, "delete handle is NULL", cell.family, cell.familyLen)) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCPut* put = PutOf(del, &refused);
  if (put == nullptr) return refused;
  if (exact) {
    // The kind is tested before the cell is added: after one successful mdb_delete_add_column the
    // row's kind is 24, so an exact delete is refused here and the row keeps its cells. A second
    // exact delete finds 28 and passes. An exact delete must also name its qualifier.
    if (const int bad = CheckArguments(
            {{cell.qualifier == nullptr, "qualifier name is NULL"},
             {cell.qualifierLen == 0, "qualifier name len is 0"},
             {put->kind == kColumnDelete,
              "delete handle has cells <= specific timestamp marked for deletion"}})) {
      return bad;
    }
  } else if (const int bad = CheckArguments(
                 {{cell.timestamp < 0, "timestamp cannot be negative"},
                  {put->kind == kColumnDeleteExact,
                   "delete handle has cells with specific timestamp marked for deletion"}})) {
    return bad;
  }
  // The kind is set only once the cell is accepted. Setting it first would let a refused cell
  // decide the kind and shut out deletes of the other one.
  if (const int32_t refusedCell = AddCell(*put, cell)) return refusedCell;
  put->kind = exact ? kColumnDeleteExact : kColumnDelete;
  return 0;
}

}  // namespace

int32_t mdb_delete_add_column(hb_delete_t del, const byte_t* family, size_t family_len,
                              const byte_t* qualifier, size_t qualifier_len, int64_t timestamp) {
  return AddDeleteColumn(
      del, {family, family_len, qualifier, qualifier_len, nullptr, 0, timestamp, true}, false);
}

int32_t mdb_delete_add_column_exact(hb_delete_t del, const byte_t* family, size_t family_len,
                                    const byte_t* qualifier, size_t qualifier_len,
                                    int64_t timestamp) {
  return AddDeleteColumn(
      del, {family, family_len, qualifier, qualifier_len, nullptr, 0, timestamp, true}, true);
}

int32_t mdb_put_add_cell(hb_put_t put, const hb_cell_t* cell) {
  return AddRecordCell(put, cell, "put handle is NULL");
}

int32_t mdb_append_add_column(hb_append_t append, const hb_cell_t* cell) {
  return AddRecordCell(append, cell, "append handle is NULL");
}

// An increment has no put-like row, so its cell bypasses PutOf and AddCell and goes straight to
// rows(). The operand is amount; cell->value is not read.
int32_t mdb_increment_add_column(hb_increment_t increment, const hb_cell_t* cell, int64_t amount) {
  if (const int refused = CheckArguments({{increment == nullptr, "increment handle is NULL"},
                                          {cell == nullptr, "cell handle is NULL"}})) {
    return refused;
  }
  if (const int refused = CheckArguments({{cell->ts < 0, "cell timestamp cannot be negative"}})) {
    return refused;
  }
  const size_t qualifierLen = cell->qualifier != nullptr ? cell->qualifier_len : 0;
  Mutation(increment)->rows().addIncrementCell(Chars(cell->family), cell->family_len,
                                               cell->qualifier, qualifierLen, amount, cell->ts);
  return 0;
}

// A missing callback is the only error returned directly, since there is nothing to report it
// through. Each later failure goes to the callback while the call still returns 0, so a caller
// must look at the status its callback gets, not at the returned value.
int32_t mdb_mutation_send(hb_client_t client, hb_mutation_t mutation, hb_mutation_cb callback,
                          void* extra) {
  if (const int refused = CheckArguments({{callback == nullptr, "callback is NULL"}})) {
    return refused;
  }
  // Runs the callback on the caller's thread, before mdb_mutation_send returns, with a null
  // result. A caller holding a non-recursive lock that its callback also takes would block itself.
  const auto fail = [&](int status) {
    callback(status, client, mutation, nullptr, extra);
    return 0;
  };
  if (client == nullptr) return fail(MDB_REFUSE("client handle is NULL"));
  if (mutation == nullptr) return fail(MDB_REFUSE("mutation handle is NULL"));
  ZedaZOMutationHandle& handle = *Mutation(mutation);
  if (handle.row->tableName.empty()) {
    return fail(MDB_REFUSE("table name not set for the mutation handle"));
  }
  // A local array, so the span in .rows is good only until this function returns.
  vorn::fs::VornCRowConstraint* const rows[] = {&handle.rows()};
  // Both lambdas capture locals by reference, so SendOperation must be done with them when it
  // returns. The first puts into the handle what its completion needs, and the second takes the
  // callback out again.
  const int status = SendOperation({
      .client = Client(client),
      .op = &handle,
      .table = handle.row->tableName,
      .rows = rows,
      .isMutation = true,
      .prepareFailure = "Could not open table %s. err = %s(%lld)",
      .store =
          [&] {
            handle.callback = callback;
            handle.userData = extra;
            // Only put-like rows draw a send order; for an increment put() is null and the step is
            // skipped.
            if (vorn::fs::VornCPut* const put = handle.put()) {
              put->sendOrder_ = vorn::fs::ApiCommonPut::NextSendOrder();
            }
            handle.noteHandOverKey();
          },
      .clear = [&] { handle.callback = nullptr; },
  });
  // After a status of 0 the handle belongs to the pools, and its callback may already have
  // destroyed it, so nothing here may touch it again. On an error, fail uses the callback and
  // extra passed to this call, not the handle's copies, so it works even with handle.callback
  // cleared.
  return status == 0 ? 0 : fail(status);
}
