// Results and their cells.

#include <optional>
#include <string>
#include <utility>

#include "api/table/argument_check.h"
#include "api/table/client_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/mdb.h"
#include "api/table/result_handle.h"
#include "base/error_text.h"
#include "table/rows/c_result.h"
#include "table/rows/table_admin.h"
#include "vorn/table_host.h"

using namespace vorn::db;
using vorn::fs::Status;

namespace vorn::db {

// Wraps a row result in a handle and answers the C calls that read its key, names, schema version
// and cells. The constructor takes over the row and places a hold on the table entry, which the
// destructor gives back. Calls check their arguments first and return a nonzero code on refusal.
// Text getters lend pointers with lengths, while cell getters fetch a cell by column or by
// position and write it into a record that the handle owns. What they hand out therefore depends
// on the handle, and mdb_result_destroy ends it.
ZedaZOResultHandle::ZedaZOResultHandle(ZedaZOClientHandle* client, ZedaZOTableInode* tableEntry,
                                       std::unique_ptr<vorn::fs::VornCResult> row)
    : ZedaZOHandle(kResultHandle), table(tableEntry), result(std::move(row)), key_(result->key) {
  clientHandle = client;
  // key_ was initialised through result and not through row, which the move had already emptied,
  // so result must stay declared ahead of key_. From here the row's key is set from the handle's
  // own member.
  result->key = key_;
  table->holdForResult();
}

// Gives back the hold that the constructor took. The member is already null when the release runs,
// and the body runs before the row and the cell records are destroyed.
ZedaZOResultHandle::~ZedaZOResultHandle() { std::exchange(table, nullptr)->releaseForResult(); }

// The records start zeroed and belong to the handle. Each call adds an array of its own, and
// growing cellRecords moves the owning pointers but not the arrays, so records handed out earlier
// keep their addresses.
hb_cell_t* ZedaZOResultHandle::newCells(size_t count) {
  return cellRecords.emplace_back(std::make_unique<hb_cell_t[]>(count)).get();
}

// Looks the cell's family id up in the open table and stores the name in the cell. An id for which
// the lookup gives no name is answered with ENOMEM, and the cell stays as it was.
int32_t populate_family_name(vorn::fs::VorClient* /*client*/, vorn::fs::Inode* table,
                             vorn::fs::VornCCell* cell) {
  const std::optional<std::string> name =
      vorn::fs::apiCommonGetFamilyName(*table, static_cast<int32_t>(cell->familyId));
  if (!name) return ENOMEM;
  // The table's string goes with this call, so even a cell that points into its result keeps
  // a copy of the name.
  const bool copy = std::exchange(cell->copy, true);
  cell->setFamily(*name);
  // The forced copy is for the family alone; the cell's own mode is back before anyone sets
  // another field.
  cell->copy = copy;
  return 0;
}

}  // namespace vorn::db

namespace {

// The record's fields are not const, hence the cast; no bytes are copied.
byte_t* Bytes(std::string_view text) {
  return reinterpret_cast<byte_t*>(const_cast<char*>(text.data()));
}

// Fills the record with pointers and lengths, so the bytes behind the cell must outlive the
// record. Lengths are needed to read the fields, since nothing here adds a terminator.
void populate_hb_cell(const vorn::fs::VornCCell& cell, hb_cell_t* record) {
  record->row = Bytes(cell.key);
  record->row_len = cell.key.size();
  record->family = Bytes(cell.family);
  record->family_len = cell.family.size();
  record->qualifier = Bytes(cell.qualifier);
  record->qualifier_len = cell.qualifier.size();
  record->value = Bytes(cell.value);
  record->value_len = cell.value.size();
  record->ts = cell.timestamp;
  record->private_ = nullptr;
}

// Shared by the text getters. A refusal leaves both outputs untouched. The text is evaluated
// before the check here can run, which is why callers pass an empty view for a null result instead
// of reading through it.
template <typename Out>
int32_t GetText(hb_result_t result, std::string_view text, const Out** out, size_t* len,
                const char* outText, const char* lenText) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"},
                                          {out == nullptr, outText},
                                          {len == nullptr, lenText}})) {
    return refused;
  }
  *out = reinterpret_cast<const Out*>(text.data());
  *len = text.size();
  return 0;
}

}  // namespace

int32_t mdb_result_get_key(hb_result_t result, const byte_t** key, size_t* key_len) {
  return GetText(result, result != nullptr ? Result(result)->result->key : std::string_view(), key,
                 key_len, "row key pointer is NULL", "row key len pointer is NULL");
}

int32_t mdb_result_get_table(hb_result_t result, const char** table, size_t* table_len) {
  return GetText(result, result != nullptr ? Result(result)->result->tableName : std::string_view(),
                 table, table_len, "table name pointer is NULL", "table name len pointer is NULL");
}

int32_t mdb_result_get_namespace(hb_result_t result, const char** name_space,
                                 size_t* name_space_len) {
  return GetText(
      result, result != nullptr ? Result(result)->result->tableNamespace : std::string_view(),
      name_space, name_space_len, "namespace pointer is NULL", "namespace len pointer is NULL");
}

int32_t mdb_result_get_versionid(hb_result_t result, const char** version_id,
                                 size_t* version_id_len) {
  if (const int refused = GetText(
          result, result != nullptr ? Result(result)->result->versionId : std::string_view(),
          version_id, version_id_len, "versionId pointer is NULL",
          "versionId length pointer is NULL")) {
    return refused;
  }
  // An empty view may still carry a non-null pointer, so a missing version id is made plainly null
  // with length 0. The other text getters hand out the pointer as it is.
  if (*version_id_len == 0) *version_id = nullptr;
  return 0;
}

int32_t mdb_result_get_schemavn(hb_result_t result, uint64_t* schema_version) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"},
                                          {schema_version == nullptr, "schemaVn ptr is NULL"}})) {
    return refused;
  }
  *schema_version = Result(result)->result->schemaVn;
  return 0;
}

// The count bounds the positions for mdb_result_get_cell_at: with 3 cells they are 0, 1 and 2.
int32_t mdb_result_get_cell_count(hb_result_t result, size_t* count) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"},
                                          {count == nullptr, "cell count pointer is NULL"}})) {
    return refused;
  }
  *count = Result(result)->result->getCellCount();
  return 0;
}

// Finds a cell in two steps, family name to id through the open table, then id and qualifier
// within the row. When the first step fails, *cell keeps its old value; when the second fails, it
// is null.
int32_t mdb_result_get_cell(hb_result_t result, const byte_t* family, size_t family_len,
                            const byte_t* qualifier, size_t qualifier_len, const hb_cell_t** cell) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"},
                                          {family == nullptr, "family name is NULL"},
                                          {family_len == 0, "family name len is 0"},
                                          {qualifier == nullptr, "qualifier is NULL"},
                                          {qualifier_len == 0, "qualifier name len is 0"},
                                          {cell == nullptr, "cell handle pointer is NULL"}})) {
    return refused;
  }
  ZedaZOResultHandle& handle = *Result(result);
  // The family is named by its bytes alone, not by what follows them.
  const std::string name(reinterpret_cast<const char*>(family), family_len);
  const std::string_view column(reinterpret_cast<const char*>(qualifier), qualifier_len);
  const vorn::fs::Result<int32_t> id =
      vorn::fs::apiCommonGetFamilyId(*handle.table->get(), name.c_str());
  if (!id.ok()) {
    VORN_ERROR(LibTableApi, "Could not get column family id for %s, err = %s(%lld)", name,
               vorn::fs::ErrorText(id.status()), static_cast<long long>(id.status().code()));
    return id.status().code();
  }
  *cell = nullptr;
  vorn::fs::VornCCell found;
  // Any failure of this lookup is reported as ENOENT, whatever its own status says.
  if (!handle.result->getCell(*id, column, &found).ok()) {
    VORN_ERROR(LibTableApi, "Could not find cell with family %s, qualifier %s", name, column);
    return ENOENT;
  }
  // Allocated after the lookup succeeded, so a miss adds nothing to the handle. Asking twice for
  // one cell gives two records, both kept with the handle.
  hb_cell_t* record = handle.newCells(1);
  populate_hb_cell(found, record);
  *cell = record;
  return 0;
}

int32_t mdb_result_get_cell_at(hb_result_t result, size_t index, const hb_cell_t** cell) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"},
                                          {cell == nullptr, "cell handle pointer is NULL"}})) {
    return refused;
  }
  ZedaZOResultHandle& handle = *Result(result);
  vorn::fs::VornCCell found;
  const auto position = static_cast<uint32_t>(index);
  // Unlike the lookup by column, this passes on the status's own code, and *cell is left unwritten
  // on failure.
  if (const Status got = handle.result->getCellAt(position, &found); !got.ok()) {
    VORN_ERROR(LibTableApi, "Could not retrieve cell at %d: %d(%s)", position, got.code(),
               vorn::fs::ErrorText(got));
    return got.code();
  }
  hb_cell_t* record = handle.newCells(1);
  populate_hb_cell(found, record);
  *cell = record;
  return 0;
}

// Returns an array of pointers to records, both owned by the handle. The records are new on each
// call but the pointer array is reused, so a second call redirects the array that the first one
// returned, while the first call's records stay in place.
int32_t mdb_result_get_cells(hb_result_t result, const hb_cell_t*** cells, size_t* count) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"},
                                          {cells == nullptr, "cells pointer is NULL"},
                                          {count == nullptr, "number of cells pointer is NULL"}})) {
    return refused;
  }
  ZedaZOResultHandle& handle = *Result(result);
  const uint32_t n = handle.result->getCellCount();
  *count = 0;
  // Sized once and then kept, so the array's address stays the same for later calls.
  if (handle.cellPointers.empty()) handle.cellPointers.resize(n);
  hb_cell_t* block = handle.newCells(n);
  // Shared by the failure and success exits, so the caller gets the array in both cases.
  const auto out = [&] { *cells = const_cast<const hb_cell_t**>(handle.cellPointers.data()); };
  for (uint32_t position = 0; position < n && position < handle.cellPointers.size(); ++position) {
    // Cleared before the fetch, so a failing position holds null and not a pointer from an earlier
    // call.
    handle.cellPointers[position] = nullptr;
    vorn::fs::VornCCell found;
    if (const Status got = handle.result->getCellAt(position, &found); !got.ok()) {
      VORN_ERROR(LibTableApi, "Could not retrieve cell at position %d: %d(%s)", position,
                 got.code(), vorn::fs::ErrorText(got));
      // The cells read so far are still delivered: a failure at position 2 returns its code with a
      // count of 2, and entries 0 and 1 are valid.
      out();
      *count = position;
      return got.code();
    }
    populate_hb_cell(found, &block[position]);
    handle.cellPointers[position] = &block[position];
  }
  out();
  *count = n;
  return 0;
}

int32_t mdb_result_destroy(hb_result_t result) {
  if (const int refused = CheckArguments({{result == nullptr, "result handle is NULL"}})) {
    return refused;
  }
  // Frees the cell records and the pointer array too, so the caller must be done with whatever the
  // getters returned.
  delete Result(result);
  return 0;
}
