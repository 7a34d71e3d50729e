// Gets and multi-gets.

#include <memory>
#include <vector>

#include "api/table/argument_check.h"
#include "api/table/constraint_setters.h"
#include "api/table/get_handle.h"
#include "api/table/mdb.h"
#include "api/table/send.h"
#include "table/rows/c_get.h"

using namespace vorn::db;

namespace {

std::string_view Text(const byte_t* bytes, size_t len) {
  return {reinterpret_cast<const char*>(bytes), len};
}

int CheckGet(hb_get_t get) { return CheckArguments({{get == nullptr, "get handle is NULL"}}); }

// Get i of a multi-get, or EINVAL past the last.
vorn::fs::VornCGet* At(hb_multiget_t multiget, uint32_t index, int* refused) {
  ZedaZOGetHandle& handle = *Get(multiget);
  *refused = CheckArguments({{index >= handle.gets.size(), "index out of bounds"}});
  return *refused == 0 ? handle.gets[index].get() : nullptr;
}

vorn::fs::VornCGet& Single(hb_get_t get) { return *Get(get)->gets.front(); }

int32_t SetFilter(vorn::fs::VornCGet& get, const char* filter, int32_t filter_len) {
  return get.setFilter(filter, filter_len).ok() ? 0 : EINVAL;
}

}  // namespace

int32_t mdb_get_create(const byte_t* rowkey, size_t rowkey_len, hb_get_t* get) {
  if (const int refused = CheckArguments({{get == nullptr, "get pointer is NULL"},
                                          {rowkey == nullptr, "row key is NULL"},
                                          {rowkey_len == 0, "row key len is 0"}})) {
    return refused;
  }
  std::vector<std::unique_ptr<vorn::fs::VornCGet>> gets;
  gets.push_back(std::make_unique<vorn::fs::VornCGet>(Text(rowkey, rowkey_len)));
  *get = new ZedaZOGetHandle(std::move(gets), /*multi=*/false);
  return 0;
}

int32_t mdb_get_set_row(hb_get_t get, const byte_t* rowkey, size_t rowkey_len) {
  if (const int refused = CheckArguments({{get == nullptr, "get handle is NULL"},
                                          {rowkey == nullptr, "row key is NULL"},
                                          {rowkey_len == 0, "row key len is 0"}})) {
    return refused;
  }
  Single(get).key = Text(rowkey, rowkey_len);
  return 0;
}

int32_t mdb_get_set_table(hb_get_t get, const char* table, size_t table_len) {
  if (const int refused = CheckArguments({{get == nullptr, "get handle is NULL"},
                                          {table == nullptr, "table name is NULL"},
                                          {table_len == 0, "table name len is 0"}})) {
    return refused;
  }
  Single(get).tableName = {table, table_len};
  return 0;
}

int32_t mdb_get_set_namespace(hb_get_t get, const char* name_space, size_t name_space_len) {
  if (const int refused = CheckArguments({{get == nullptr, "get handle is NULL"},
                                          {name_space == nullptr, "namespace is NULL"},
                                          {name_space_len == 0, "namespace len is 0"}})) {
    return refused;
  }
  Single(get).tableNamespace = {name_space, name_space_len};
  return 0;
}

int32_t mdb_get_add_column(hb_get_t get, const byte_t* family, size_t family_len,
                           const byte_t* qualifier, size_t qualifier_len) {
  if (const int refused = CheckArguments({{get == nullptr, "get handle is NULL"},
                                          {family == nullptr, "family is NULL"},
                                          {family_len == 0, "family len is 0"}})) {
    return refused;
  }
  AddColumn(Single(get).rowConstraint, family, family_len, qualifier, qualifier_len);
  return 0;
}

int32_t mdb_get_set_filter(hb_get_t get, const char* filter, int32_t filter_len) {
  if (const int refused = CheckGet(get)) return refused;
  return SetFilter(Single(get), filter, filter_len);
}

int32_t mdb_get_set_num_versions(hb_get_t get, int32_t num_versions) {
  if (const int refused = CheckGet(get)) return refused;
  SetVersions(Single(get).rowConstraint, num_versions);
  return 0;
}

int32_t mdb_get_set_timestamp(hb_get_t get, int64_t ts) {
  if (const int refused = CheckGet(get)) return refused;
  return SetTimestamp(Single(get).rowConstraint, ts);
}

int32_t mdb_get_set_timerange(hb_get_t get, int64_t min_ts, int64_t max_ts) {
  if (const int refused = CheckGet(get)) return refused;
  return SetTimeRange(Single(get).rowConstraint, min_ts, max_ts, /*ordered=*/false);
}

int32_t mdb_get_destroy(hb_get_t get) {
  if (const int refused = CheckGet(get)) return refused;
  if (Get(get)->inFlight) return MDB_REFUSE("get handle is in use by an operation in progress");
  delete Get(get);
  return 0;
}

namespace {

// The steps of both sends; `deliver` calls back in the kind's own shape.
template <typename Deliver, typename Store>
int32_t SendGet(hb_client_t client, hb_get_t get, Deliver deliver, Store store) {
  if (client == nullptr) return deliver(MDB_REFUSE("client handle is NULL"));
  if (get == nullptr) return deliver(MDB_REFUSE("get handle is NULL"));
  ZedaZOGetHandle& handle = *Get(get);
  if (handle.gets.empty()) return deliver(MDB_REFUSE("multiget has no rows"));
  std::vector<vorn::fs::VornCRowConstraint*> rows;
  for (const auto& one : handle.gets) rows.push_back(&one->rowConstraint);
  const int status = SendOperation({
      .client = Client(client),
      .op = &handle,
      .table = handle.gets.front()->tableName,
      .rows = rows,
      .isMutation = false,
      .prepareFailure = "Could not prepare get request for table %s. err = %s(%lld)",
      .store = store,
      .clear =
          [&] {
            handle.getCallback = nullptr;
            handle.multiGetCallback = nullptr;
          },
  });
  return status == 0 ? 0 : deliver(status);
}

}  // namespace

int32_t mdb_get_send(hb_client_t client, hb_get_t get, hb_get_cb callback, void* extra) {
  if (const int refused = CheckArguments({{callback == nullptr, "callback is NULL"}})) {
    return refused;
  }
  return SendGet(
      client, get,
      [&](int status) {
        callback(status, client, get, nullptr, extra);
        return 0;
      },
      [&] {
        Get(get)->getCallback = callback;
        Get(get)->userData = extra;
      });
}

int32_t mdb_multiget_create(const byte_t** rowkeys, const size_t* rowkey_lens, uint32_t count,
                            hb_multiget_t* multiget) {
  if (const int refused = CheckArguments({{multiget == nullptr, "get pointer is NULL"},
                                          {rowkeys == nullptr, "rks pointer is NULL"},
                                          {rowkey_lens == nullptr, "rk_lens pointer is NULL"}})) {
    return refused;
  }
  std::vector<std::unique_ptr<vorn::fs::VornCGet>> gets;
  for (size_t i = 0; i < count; ++i) {
    if (rowkeys[i] == nullptr) return MDB_REFUSE("row key at idx %zu is NULL", i);
    if (rowkey_lens[i] == 0) return MDB_REFUSE("row key len at idx %zu is 0", i);
    gets.push_back(std::make_unique<vorn::fs::VornCGet>(Text(rowkeys[i], rowkey_lens[i])));
  }
  *multiget = new ZedaZOGetHandle(std::move(gets), /*multi=*/true);
  return 0;
}

uint64_t mdb_multiget_get_batch_size(hb_multiget_t multiget) {
  return multiget != nullptr ? Get(multiget)->gets.size() : 0;
}

int32_t mdb_multiget_set_table(hb_multiget_t multiget, const char* table, size_t table_len) {
  if (const int refused = CheckArguments({{multiget == nullptr, "multiget handle is NULL"},
                                          {table == nullptr, "table name is NULL"},
                                          {table_len == 0, "table name len is 0"}})) {
    return refused;
  }
  for (const auto& get : Get(multiget)->gets) get->tableName = {table, table_len};
  return 0;
}

int32_t mdb_multiget_set_namespace(hb_multiget_t multiget, const char* name_space,
                                   size_t name_space_len) {
  if (const int refused = CheckArguments({{multiget == nullptr, "get handle is NULL"},
                                          {name_space == nullptr, "namespace is NULL"},
                                          {name_space_len == 0, "namespace len is 0"}})) {
    return refused;
  }
  for (const auto& get : Get(multiget)->gets) get->tableNamespace = {name_space, name_space_len};
  return 0;
}

int32_t mdb_multiget_set_row(hb_multiget_t multiget, uint32_t index, const byte_t* rowkey,
                             size_t rowkey_len) {
  if (const int refused = CheckArguments({{multiget == nullptr, "get handle is NULL"},
                                          {rowkey == nullptr, "row key is NULL"},
                                          {rowkey_len == 0, "row key len is 0"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCGet* get = At(multiget, index, &refused);
  if (get != nullptr) get->key = Text(rowkey, rowkey_len);
  return refused;
}

int32_t mdb_multiget_add_column(hb_multiget_t multiget, uint32_t index, const byte_t* family,
                                size_t family_len, const byte_t* qualifier, size_t qualifier_len) {
  if (const int refused = CheckArguments({{multiget == nullptr, "get handle is NULL"},
                                          {family == nullptr, "family is NULL"},
                                          {family_len == 0, "family len is 0"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCGet* get = At(multiget, index, &refused);
  if (get != nullptr) AddColumn(get->rowConstraint, family, family_len, qualifier, qualifier_len);
  return refused;
}

int32_t mdb_multiget_set_filter(hb_multiget_t multiget, uint32_t index, const char* filter,
                                int32_t filter_len) {
  if (const int refused = CheckGet(multiget)) return refused;
  int refused = 0;
  vorn::fs::VornCGet* get = At(multiget, index, &refused);
  return get != nullptr ? SetFilter(*get, filter, filter_len) : refused;
}

int32_t mdb_multiget_set_num_versions(hb_multiget_t multiget, uint32_t index,
                                      int32_t num_versions) {
  if (const int refused = CheckGet(multiget)) return refused;
  int refused = 0;
  vorn::fs::VornCGet* get = At(multiget, index, &refused);
  if (get != nullptr) SetVersions(get->rowConstraint, num_versions);
  return refused;
}

int32_t mdb_multiget_set_timestamp(hb_multiget_t multiget, uint32_t index, int64_t ts) {
  if (const int refused = CheckArguments({{multiget == nullptr, "get handle is NULL"},
                                          {ts < 0, "timestamp cannot be negative"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCGet* get = At(multiget, index, &refused);
  return get != nullptr ? SetTimestamp(get->rowConstraint, ts) : refused;
}

int32_t mdb_multiget_set_timerange(hb_multiget_t multiget, uint32_t index, int64_t min_ts,
                                   int64_t max_ts) {
  if (const int refused = CheckArguments({{multiget == nullptr, "get handle is NULL"},
                                          {min_ts < 0, "timestamp cannot be negative"},
                                          {max_ts < 0, "timestamp cannot be negative"}})) {
    return refused;
  }
  int refused = 0;
  vorn::fs::VornCGet* get = At(multiget, index, &refused);
  return get != nullptr ? SetTimeRange(get->rowConstraint, min_ts, max_ts, false) : refused;
}

int32_t mdb_multiget_send(hb_client_t client, hb_multiget_t multiget, hb_multiget_cb callback,
                          void* extra) {
  if (const int refused = CheckArguments({{callback == nullptr, "callback is NULL"}})) {
    return refused;
  }
  return SendGet(
      client, multiget,
      [&](int status) {
        callback(status, client, multiget, nullptr, extra);
        return 0;
      },
      [&] {
        Get(multiget)->multiGetCallback = callback;
        Get(multiget)->userData = extra;
      });
}

int32_t mdb_multiget_destroy(hb_multiget_t multiget) { return mdb_get_destroy(multiget); }
