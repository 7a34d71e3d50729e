#pragma once

// The mdb_ functions behind the hb_ forwarders. They are exported too: the object-store support
// calls them directly. Those without an hb_ twin are in vorn/table_extras.h.

#include "api/table/mdb_admin.h"
#include "vorn/table.h"
#include "vorn/table_extras.h"

extern "C" {

VORN_EXPORT int32_t mdb_connection_create(const char* cluster, const char* root,
                                          hb_connection_t* connection, const char* user);
VORN_EXPORT int32_t mdb_connection_destroy(hb_connection_t connection);
VORN_EXPORT int32_t mdb_client_create(hb_connection_t connection, hb_client_t* client);
VORN_EXPORT int32_t mdb_client_flush(hb_client_t client, hb_client_flush_cb callback, void* extra);
VORN_EXPORT int32_t mdb_client_destroy(hb_client_t client, hb_client_disconnection_cb callback,
                                       void* extra);

VORN_EXPORT int32_t mdb_coldesc_create(const byte_t* family, size_t family_len,
                                       hb_columndesc* descriptor);
VORN_EXPORT int32_t mdb_coldesc_destroy(hb_columndesc descriptor);
VORN_EXPORT int32_t mdb_coldesc_set_maxversions(hb_columndesc descriptor, int32_t max_versions);
VORN_EXPORT int32_t mdb_coldesc_set_minversions(hb_columndesc descriptor, int32_t min_versions);
VORN_EXPORT int32_t mdb_coldesc_set_ttl(hb_columndesc descriptor, int32_t ttl);
VORN_EXPORT int32_t mdb_coldesc_set_inmemory(hb_columndesc descriptor, int32_t in_memory);

VORN_EXPORT int32_t mdb_get_create(const byte_t* rowkey, size_t rowkey_len, hb_get_t* get);
VORN_EXPORT int32_t mdb_get_send(hb_client_t client, hb_get_t get, hb_get_cb callback, void* extra);
VORN_EXPORT int32_t mdb_get_set_table(hb_get_t get, const char* table, size_t table_len);
VORN_EXPORT int32_t mdb_get_set_namespace(hb_get_t get, const char* name_space,
                                          size_t name_space_len);
VORN_EXPORT int32_t mdb_get_destroy(hb_get_t get);
VORN_EXPORT int32_t mdb_get_set_row(hb_get_t get, const byte_t* rowkey, size_t rowkey_len);
VORN_EXPORT int32_t mdb_get_add_column(hb_get_t get, const byte_t* family, size_t family_len,
                                       const byte_t* qualifier, size_t qualifier_len);
VORN_EXPORT int32_t mdb_get_set_filter(hb_get_t get, const char* filter, int32_t filter_len);
VORN_EXPORT int32_t mdb_get_set_num_versions(hb_get_t get, int32_t num_versions);
VORN_EXPORT int32_t mdb_get_set_timestamp(hb_get_t get, int64_t ts);
VORN_EXPORT int32_t mdb_get_set_timerange(hb_get_t get, int64_t min_ts, int64_t max_ts);
VORN_EXPORT int32_t mdb_multiget_create(const byte_t** rowkeys, const size_t* rowkey_lens,
                                        uint32_t count, hb_multiget_t* multiget);
VORN_EXPORT int32_t mdb_multiget_send(hb_client_t client, hb_multiget_t multiget,
                                      hb_multiget_cb callback, void* extra);
VORN_EXPORT int32_t mdb_multiget_set_table(hb_multiget_t multiget, const char* table,
                                           size_t table_len);
VORN_EXPORT int32_t mdb_multiget_set_namespace(hb_multiget_t multiget, const char* name_space,
                                               size_t name_space_len);
VORN_EXPORT int32_t mdb_multiget_destroy(hb_multiget_t multiget);
VORN_EXPORT int32_t mdb_multiget_set_row(hb_multiget_t multiget, uint32_t index,
                                         const byte_t* rowkey, size_t rowkey_len);
VORN_EXPORT int32_t mdb_multiget_add_column(hb_multiget_t multiget, uint32_t index,
                                            const byte_t* family, size_t family_len,
                                            const byte_t* qualifier, size_t qualifier_len);
VORN_EXPORT int32_t mdb_multiget_set_filter(hb_multiget_t multiget, uint32_t index,
                                            const char* filter, int32_t filter_len);
VORN_EXPORT int32_t mdb_multiget_set_num_versions(hb_multiget_t multiget, uint32_t index,
                                                  int32_t num_versions);
VORN_EXPORT int32_t mdb_multiget_set_timestamp(hb_multiget_t multiget, uint32_t index, int64_t ts);
VORN_EXPORT int32_t mdb_multiget_set_timerange(hb_multiget_t multiget, uint32_t index,
                                               int64_t min_ts, int64_t max_ts);

VORN_EXPORT int32_t mdb_scanner_create(hb_client_t client, hb_scanner_t* scanner);
VORN_EXPORT int32_t mdb_scanner_next(hb_scanner_t scanner, hb_scanner_cb callback, void* extra);
VORN_EXPORT int32_t mdb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb callback,
                                        void* extra);
VORN_EXPORT int32_t mdb_scanner_set_table(hb_scanner_t scanner, const char* table,
                                          size_t table_len);
VORN_EXPORT int32_t mdb_scanner_set_namespace(hb_scanner_t scanner, const char* name_space,
                                              size_t name_space_len);
VORN_EXPORT int32_t mdb_scanner_set_start_row(hb_scanner_t scanner, const byte_t* start_row,
                                              size_t start_row_len);
VORN_EXPORT int32_t mdb_scanner_set_end_row(hb_scanner_t scanner, const byte_t* end_row,
                                            size_t end_row_len);
VORN_EXPORT int32_t mdb_scanner_set_num_versions(hb_scanner_t scanner, int32_t num_versions);
VORN_EXPORT int32_t mdb_scanner_set_num_max_rows(hb_scanner_t scanner, int32_t num_max_rows);
VORN_EXPORT int32_t mdb_scanner_set_filter(hb_scanner_t scanner, const char* filter,
                                           int32_t filter_len);
VORN_EXPORT int32_t mdb_scanner_add_column(hb_scanner_t scanner, const byte_t* family,
                                           size_t family_len, const byte_t* qualifier,
                                           size_t qualifier_len);
VORN_EXPORT int32_t mdb_scanner_set_timestamp(hb_scanner_t scanner, int64_t ts);
VORN_EXPORT int32_t mdb_scanner_set_timerange(hb_scanner_t scanner, int64_t min_ts, int64_t max_ts);

VORN_EXPORT int32_t mdb_put_create(const byte_t* rowkey, size_t rowkey_len, hb_put_t* put);
VORN_EXPORT int32_t mdb_delete_create(const byte_t* rowkey, size_t rowkey_len, hb_delete_t* del);
VORN_EXPORT int32_t mdb_increment_create(const byte_t* rowkey, size_t rowkey_len,
                                         hb_increment_t* increment);
VORN_EXPORT int32_t mdb_append_create(const byte_t* rowkey, size_t rowkey_len, hb_append_t* append);
VORN_EXPORT int32_t mdb_mutation_destroy(hb_mutation_t mutation);
VORN_EXPORT int32_t mdb_mutation_set_namespace(hb_mutation_t mutation, const char* name_space,
                                               size_t name_space_len);
VORN_EXPORT int32_t mdb_mutation_set_table(hb_mutation_t mutation, const char* table,
                                           size_t table_len);
VORN_EXPORT int32_t mdb_mutation_set_row(hb_mutation_t mutation, const byte_t* rowkey,
                                         size_t rowkey_len);
VORN_EXPORT int32_t mdb_mutation_set_bufferable(hb_mutation_t mutation, bool bufferable);
VORN_EXPORT int32_t mdb_mutation_set_durability(hb_mutation_t mutation, bool durability);
VORN_EXPORT int32_t mdb_mutation_send(hb_client_t client, hb_mutation_t mutation,
                                      hb_mutation_cb callback, void* extra);
VORN_EXPORT int32_t mdb_put_add_cell(hb_put_t put, const hb_cell_t* cell);
VORN_EXPORT int32_t mdb_put_add_column(hb_put_t put, const byte_t* family, size_t family_len,
                                       const byte_t* qualifier, size_t qualifier_len,
                                       const byte_t* value, size_t value_len);
VORN_EXPORT int32_t mdb_put_add_ts_column(hb_put_t put, const byte_t* family, size_t family_len,
                                          const byte_t* qualifier, size_t qualifier_len,
                                          const byte_t* value, size_t value_len, int64_t ts);
VORN_EXPORT int32_t mdb_delete_add_column(hb_delete_t del, const byte_t* family, size_t family_len,
                                          const byte_t* qualifier, size_t qualifier_len,
                                          int64_t ts);
VORN_EXPORT int32_t mdb_delete_add_column_exact(hb_delete_t del, const byte_t* family,
                                                size_t family_len, const byte_t* qualifier,
                                                size_t qualifier_len, int64_t ts);
VORN_EXPORT int32_t mdb_delete_set_timestamp(hb_delete_t del, int64_t ts);
VORN_EXPORT int32_t mdb_increment_add_column(hb_increment_t increment, const hb_cell_t* cell,
                                             int64_t amount);
VORN_EXPORT int32_t mdb_append_add_column(hb_append_t append, const hb_cell_t* cell);

VORN_EXPORT int32_t mdb_result_get_key(hb_result_t result, const byte_t** key, size_t* key_len);
VORN_EXPORT int32_t mdb_result_get_table(hb_result_t result, const char** table, size_t* table_len);
VORN_EXPORT int32_t mdb_result_get_namespace(hb_result_t result, const char** name_space,
                                             size_t* name_space_len);
VORN_EXPORT int32_t mdb_result_get_cell_count(hb_result_t result, size_t* count);
VORN_EXPORT int32_t mdb_result_get_cell(hb_result_t result, const byte_t* family, size_t family_len,
                                        const byte_t* qualifier, size_t qualifier_len,
                                        const hb_cell_t** cell);
VORN_EXPORT int32_t mdb_result_get_cell_at(hb_result_t result, size_t index,
                                           const hb_cell_t** cell);
VORN_EXPORT int32_t mdb_result_get_cells(hb_result_t result, const hb_cell_t*** cells,
                                         size_t* count);
VORN_EXPORT int32_t mdb_result_destroy(hb_result_t result);

}  // extern "C"
