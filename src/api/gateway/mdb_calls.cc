// The Mdb wrappers that make handles and set their parts.

#include "api/gateway/mdb_calls.h"

#include <limits>
#include <vector>

using namespace vorn::fs;

namespace vorn::fs {

std::atomic<bool> g_IsPelk = false;

}  // namespace vorn::fs

extern "C" {

// ---- Connections, administration and column families ----

int32_t MdbConnectionCreate(const char* cluster, void* /*unused*/, uint64_t* connection,
                            uint64_t* client) {
  if (connection == nullptr || client == nullptr) {
    VORN_ERROR(LibTableApi, "connection or client pointer is NULL");
    return EINVAL;
  }
  hb_connection_t made = nullptr;
  const int32_t err = mdb_connection_create(cluster, nullptr, &made, nullptr);
  *connection = ToHandle(made);
  *client = err == 0 ? reinterpret_cast<uint64_t>(mdb_connection_get_client(made)) : 0;
  return err;
}

int32_t MdbAdminCreate(uint64_t connection, uint64_t* admin) {
  return Create<mdb_admin_create, hb_admin_t, Row::kOther, Store::kAlways>(
      admin, FromHandle<hb_connection_t>(connection));
}

int32_t MdbClientCreate(uint64_t connection, uint64_t* client) {
  return Create<mdb_client_create, hb_client_t, Row::kOther, Store::kAlways>(
      client, FromHandle<hb_connection_t>(connection));
}

int32_t MdbColdescCreate(iovec family, uint64_t* descriptor) {
  return Create<mdb_coldesc_create, hb_columndesc>(descriptor, family);
}

int32_t MdbTableCreate(uint64_t admin, iovec nameSpace, iovec table, uint64_t* families,
                       size_t count) {
  std::vector<hb_columndesc> descriptors;
  if (families != nullptr) {
    for (size_t i = 0; i < count; ++i)
      descriptors.push_back(FromHandle<hb_columndesc>(families[i]));
  }
  return Set<mdb_admin_table_create, hb_admin_t>(admin, Name{nameSpace}, Name{table},
                                                 families != nullptr ? descriptors.data() : nullptr,
                                                 count);
}

int32_t MdbTableExists(uint64_t admin, iovec nameSpace, iovec table) {
  return Set<mdb_admin_table_exists, hb_admin_t>(admin, Name{nameSpace}, Name{table});
}

int32_t MdbTableDelete(uint64_t admin, iovec nameSpace, iovec table) {
  return Set<mdb_admin_table_delete, hb_admin_t>(admin, Name{nameSpace}, Name{table});
}

int32_t MdbTableExpire(uint64_t admin, iovec nameSpace, iovec table) {
  return Set<mdb_admin_table_expire, hb_admin_t>(admin, Name{nameSpace}, Name{table});
}

int32_t MdbTableIsOLT(uint64_t admin, iovec nameSpace, iovec table) {
  return Set<mdb_admin_table_isolt, hb_admin_t>(admin, Name{nameSpace}, Name{table});
}

int32_t MdbTableAddColumnFamily(uint64_t admin, iovec nameSpace, iovec table, uint64_t family) {
  return Set<mdb_admin_table_add_column_family, hb_admin_t>(admin, Name{nameSpace}, Name{table},
                                                            FromHandle<hb_columndesc>(family));
}

int32_t MdbTableModifyColumnFamily(uint64_t admin, iovec nameSpace, iovec table, uint64_t family) {
  return Set<mdb_admin_table_modify_column_family, hb_admin_t>(admin, Name{nameSpace}, Name{table},
                                                               FromHandle<hb_columndesc>(family));
}

int32_t MdbMsiTableSetAsOLT(uint64_t admin, iovec nameSpace, iovec table) {
  return Set<mdb_admin_table_set_as_olt, hb_admin_t>(admin, Name{nameSpace}, Name{table});
}

// ---- Puts and deletes ----

int32_t MdbPutCreate(iovec key, uint64_t* put) {
  return Create<mdb_put_create, hb_put_t, Row::kMutation>(put, key);
}

int32_t MdbDeleteCreate(iovec key, uint64_t* del) {
  return Create<mdb_delete_create, hb_delete_t, Row::kMutation>(del, key);
}

int32_t MdbMsiPutCreate(iovec key, uint64_t* put) {
  return Create<mdb_put_create_msi, hb_put_t, Row::kMutation>(put, key);
}

int32_t MdbMsiDeleteCreate(iovec key, uint64_t* del) {
  return Create<mdb_delete_create_msi, hb_delete_t, Row::kMutation>(del, key);
}

void MdbMsiSetProcAsPelk(void) { g_IsPelk.store(true, std::memory_order_release); }

int32_t MdbMutationSetTableName(uint64_t mutation, iovec table) {
  return Set<mdb_mutation_set_table, hb_mutation_t>(mutation, table);
}

int32_t MdbPutAddColumn(uint64_t put, iovec family, iovec qualifier, iovec value) {
  return Set<mdb_put_add_column, hb_put_t>(put, family, qualifier, value);
}

int32_t MdbPutAddTsColumn(uint64_t put, iovec family, iovec qualifier, iovec value,
                          int64_t timestamp) {
  return Set<mdb_put_add_ts_column, hb_put_t>(put, family, qualifier, value, timestamp);
}

int32_t MdbPutAddDeleteColumn(uint64_t put, iovec family, iovec qualifier) {
  return Set<mdb_put_add_delete_column, hb_put_t>(put, family, qualifier,
                                                  std::numeric_limits<int64_t>::max());
}

int32_t MdbDeleteAddColumn(uint64_t del, iovec family, iovec qualifier, int64_t timestamp) {
  return Set<mdb_delete_add_column, hb_delete_t>(del, family, qualifier, timestamp);
}

// ---- Gets and multi-gets ----

int32_t MdbGetCreate(iovec key, uint64_t* get) {
  return Create<mdb_get_create, hb_get_t>(get, key);
}

int32_t MdbGetSetTableName(uint64_t get, iovec table) {
  return Set<mdb_get_set_table, hb_get_t>(get, table);
}

int32_t MdbGetSetFilter(uint64_t get, iovec filter) {
  return Set<mdb_get_set_filter, hb_get_t>(get, filter);
}

int32_t MdbGetAddColumn(uint64_t get, iovec family, iovec qualifier) {
  return Set<mdb_get_add_column, hb_get_t>(get, family, qualifier);
}

int32_t MdbMultiGetCreate(iovec* keys, uint32_t count, uint64_t* multiget) {
  std::vector<const byte_t*> bases;
  std::vector<size_t> lengths;
  for (uint32_t i = 0; keys != nullptr && i < count; ++i) {
    bases.push_back(static_cast<const byte_t*>(keys[i].iov_base));
    lengths.push_back(keys[i].iov_len);
  }
  return Create<mdb_multiget_create, hb_multiget_t>(
      multiget, keys != nullptr ? bases.data() : nullptr,
      keys != nullptr ? lengths.data() : nullptr, count);
}

int32_t MdbMultiGetSetTableName(uint64_t multiget, iovec table) {
  return Set<mdb_multiget_set_table, hb_multiget_t>(multiget, table);
}

int32_t MdbMultiGetSetFilter(uint64_t multiget, uint32_t index, iovec filter) {
  return Set<mdb_multiget_set_filter, hb_multiget_t>(multiget, index, filter);
}

int32_t MdbMultiGetAddColumn(uint64_t multiget, uint32_t index, iovec family, iovec qualifier) {
  return Set<mdb_multiget_add_column, hb_multiget_t>(multiget, index, family, qualifier);
}

int32_t MdbMultiGetSetMaxVersions(uint64_t multiget, uint32_t index, int32_t versions) {
  return Set<mdb_multiget_set_num_versions, hb_multiget_t>(multiget, index, versions);
}

int32_t MdbMultiGetSetTimeStamp(uint64_t multiget, uint32_t index, int64_t timestamp) {
  return Set<mdb_multiget_set_timestamp, hb_multiget_t>(multiget, index, timestamp);
}

int32_t MdbMultiGetSetTimeRange(uint64_t multiget, uint32_t index, int64_t from, int64_t to) {
  return Set<mdb_multiget_set_timerange, hb_multiget_t>(multiget, index, from, to);
}

// ---- Scanners ----

int32_t MdbScannerCreate(uint64_t client, uint64_t* scanner) {
  return Create<mdb_scanner_create, hb_scanner_t>(scanner, FromHandle<hb_client_t>(client));
}

int32_t MdbScannerSetTable(uint64_t scanner, iovec table) {
  return Set<mdb_scanner_set_table, hb_scanner_t>(scanner, table);
}

int32_t MdbScannerAddFilter(uint64_t scanner, iovec filter) {
  return Set<mdb_scanner_set_filter, hb_scanner_t>(scanner, filter);
}

int32_t MdbScannerAddColumn(uint64_t scanner, iovec family, iovec qualifier) {
  return Set<mdb_scanner_add_column, hb_scanner_t>(scanner, family, qualifier);
}

int32_t MdbScannerSetStartRowKey(uint64_t scanner, iovec key) {
  return Set<mdb_scanner_set_start_row, hb_scanner_t>(scanner, key);
}

int32_t MdbScannerSetEndRowKey(uint64_t scanner, iovec key) {
  return Set<mdb_scanner_set_end_row, hb_scanner_t>(scanner, key);
}

int32_t MdbScannerSetNextRowKey(uint64_t scanner, iovec key) {
  return Set<mdb_scanner_set_next_row, hb_scanner_t>(scanner, key);
}

}  // extern "C"
