/* The table C interface of the Vorn client. C99, and usable from C++.
 *
 * A function gives 0 or an errno value; every refused argument is EINVAL, with one ERROR line in
 * the log that names it. A function that takes a call-back refuses only a null call-back that way:
 * once one is given, every outcome reaches it exactly once, possibly before the function returns,
 * and the function gives 0. Call-backs run on the library's worker threads, never with a lock of
 * this interface held, and may call the interface again.
 *
 * Row keys, table names, namespaces, family names, qualifiers and values are given as pointer and
 * length and are not copied: keep the bytes unchanged until the operation's call-back has run, and
 * the table name and namespace as long as you keep the operation's results. */
#ifndef VORN_TABLE_H_
#define VORN_TABLE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t byte_t;

typedef struct hb_connection_type* hb_connection_t; /* One cluster, as one user. */
typedef struct hb_client_type* hb_client_t;         /* Sends operations; flushes and destroys. */
typedef struct hb_admin_type* hb_admin_t;           /* Table and replication administration. */
typedef struct hb_columndesc_type* hb_columndesc;   /* A column family's settings. */
typedef struct hb_result_type* hb_result_t;         /* One row that an operation gave back. */
typedef struct hb_get_type* hb_get_t;               /* A get of one row. */
typedef struct hb_get_type* hb_multiget_t;          /* A get of several rows of one table. */
typedef struct hb_mutation_type* hb_mutation_t;     /* A put, delete, increment or append. */
typedef struct hb_mutation_type* hb_put_t;
typedef struct hb_mutation_type* hb_delete_t;
typedef struct hb_mutation_type* hb_increment_t;
typedef struct hb_mutation_type* hb_append_t;
typedef struct hb_scanner_type* hb_scanner_t; /* Reads a table's rows in key order. */

/* One cell of a result, or one given to a mutation: eleven fields of 8 bytes. The pointers of a
 * result's cells point into the result and stay valid until it is destroyed. */
typedef struct hb_cell_type {
  byte_t* row;
  size_t row_len;
  byte_t* family;
  size_t family_len;
  byte_t* qualifier;
  size_t qualifier_len;
  byte_t* value;
  size_t value_len;
  int64_t ts;      /* INT64_MAX: the latest. */
  uint64_t flags_; /* The library's own. */
  void* private_;  /* The library's own. */
} hb_cell_t;

/* ---- Connections ---- */

/* Connects to the cluster named in the clusters file ("default" for NULL), as the process's user,
 * or as `user`. `root` is not read. 1 when the cluster cannot be reached. */
VORN_EXPORT int32_t hb_connection_create(const char* cluster, const char* root,
                                         hb_connection_t* connection);
VORN_EXPORT int32_t hb_connection_create_as_user(const char* cluster, const char* root,
                                                 const char* user, hb_connection_t* connection);
/* Destroy the connection's clients (and wait for their call-backs) and admins first. */
VORN_EXPORT int32_t hb_connection_destroy(hb_connection_t connection);

/* ---- Clients ---- */

/* The status is always 0. After a destroy's call-back the client is gone. */
typedef void (*hb_client_flush_cb)(int32_t status, hb_client_t client, void* extra);
typedef void (*hb_client_disconnection_cb)(int32_t status, hb_client_t client, void* extra);

VORN_EXPORT int32_t hb_client_create(hb_connection_t connection, hb_client_t* client);
/* Calls back once every mutation sent on the client before it has called back. */
VORN_EXPORT int32_t hb_client_flush(hb_client_t client, hb_client_flush_cb callback, void* extra);
/* Calls back once every operation of the client has called back, then frees the client. */
VORN_EXPORT int32_t hb_client_destroy(hb_client_t client, hb_client_disconnection_cb callback,
                                      void* extra);

/* ---- Column family descriptors ---- */

VORN_EXPORT int32_t hb_coldesc_create(const byte_t* family, size_t family_len,
                                      hb_columndesc* descriptor);
VORN_EXPORT int32_t hb_coldesc_destroy(hb_columndesc descriptor);
VORN_EXPORT int32_t hb_coldesc_set_maxversions(hb_columndesc descriptor, int32_t max_versions);
VORN_EXPORT int32_t hb_coldesc_set_minversions(hb_columndesc descriptor, int32_t min_versions);
/* Seconds. */
VORN_EXPORT int32_t hb_coldesc_set_ttl(hb_columndesc descriptor, int32_t ttl);
VORN_EXPORT int32_t hb_coldesc_set_inmemory(hb_columndesc descriptor, int32_t in_memory);

/* ---- Gets ---- */

/* A row that does not exist gives status 0 and a result of no cells. */
typedef void (*hb_get_cb)(int32_t status, hb_client_t client, hb_get_t get, hb_result_t result,
                          void* extra);
/* One result per row, in the order of the keys; the array is valid during the call-back only, the
 * results until the caller destroys them. */
typedef void (*hb_multiget_cb)(int32_t status, hb_client_t client, hb_multiget_t multiget,
                               hb_result_t* results, void* extra);

VORN_EXPORT int32_t hb_get_create(const byte_t* rowkey, size_t rowkey_len, hb_get_t* get);
/* The call-back comes once per send; a second send before it is refused through its own
 * call-back with EINVAL. */
VORN_EXPORT int32_t hb_get_send(hb_client_t client, hb_get_t get, hb_get_cb callback, void* extra);
VORN_EXPORT int32_t hb_get_set_table(hb_get_t get, const char* table, size_t table_len);
VORN_EXPORT int32_t hb_get_set_namespace(hb_get_t get, const char* name_space,
                                         size_t name_space_len);
/* Refused while the get is in flight. */
VORN_EXPORT int32_t hb_get_destroy(hb_get_t get);
VORN_EXPORT int32_t hb_get_set_row(hb_get_t get, const byte_t* rowkey, size_t rowkey_len);
/* The whole family, or one column of it. */
VORN_EXPORT int32_t hb_get_add_column(hb_get_t get, const byte_t* family, size_t family_len,
                                      const byte_t* qualifier, size_t qualifier_len);
/* The text need not outlive the call. One that does not parse, or NULL, leaves the get without a
 * filter and is EINVAL. */
VORN_EXPORT int32_t hb_get_set_filter(hb_get_t get, const char* filter, int32_t filter_len);
VORN_EXPORT int32_t hb_get_set_num_versions(hb_get_t get, int32_t num_versions);
/* The versions of exactly ts; INT64_MAX is refused. */
VORN_EXPORT int32_t hb_get_set_timestamp(hb_get_t get, int64_t ts);
/* The versions in [min_ts, max_ts). */
VORN_EXPORT int32_t hb_get_set_timerange(hb_get_t get, int64_t min_ts, int64_t max_ts);

/* A multi-get of no rows calls back with EINVAL. */
VORN_EXPORT int32_t hb_multiget_create(const byte_t** rowkeys, const size_t* rowkey_lens,
                                       uint32_t count, hb_multiget_t* multiget);
VORN_EXPORT int32_t hb_multiget_send(hb_client_t client, hb_multiget_t multiget,
                                     hb_multiget_cb callback, void* extra);
VORN_EXPORT int32_t hb_multiget_set_table(hb_multiget_t multiget, const char* table,
                                          size_t table_len);
VORN_EXPORT int32_t hb_multiget_set_namespace(hb_multiget_t multiget, const char* name_space,
                                              size_t name_space_len);
VORN_EXPORT int32_t hb_multiget_destroy(hb_multiget_t multiget);
VORN_EXPORT int32_t hb_multiget_set_row(hb_multiget_t multiget, uint32_t index,
                                        const byte_t* rowkey, size_t rowkey_len);
VORN_EXPORT int32_t hb_multiget_add_column(hb_multiget_t multiget, uint32_t index,
                                           const byte_t* family, size_t family_len,
                                           const byte_t* qualifier, size_t qualifier_len);
VORN_EXPORT int32_t hb_multiget_set_filter(hb_multiget_t multiget, uint32_t index,
                                           const char* filter, int32_t filter_len);
VORN_EXPORT int32_t hb_multiget_set_num_versions(hb_multiget_t multiget, uint32_t index,
                                                 int32_t num_versions);
VORN_EXPORT int32_t hb_multiget_set_timestamp(hb_multiget_t multiget, uint32_t index, int64_t ts);
VORN_EXPORT int32_t hb_multiget_set_timerange(hb_multiget_t multiget, uint32_t index,
                                              int64_t min_ts, int64_t max_ts);

/* ---- Mutations ---- */

/* The result of a put or delete that was flushed carries the row's schema version; an append's
 * and an increment's carry the new values (an increment's in the machine's byte order). The caller
 * destroys a result it receives. */
typedef void (*hb_mutation_cb)(int32_t status, hb_client_t client, hb_mutation_t mutation,
                               hb_result_t result, void* extra);

VORN_EXPORT int32_t hb_put_create(const byte_t* rowkey, size_t rowkey_len, hb_put_t* put);
VORN_EXPORT int32_t hb_delete_create(const byte_t* rowkey, size_t rowkey_len, hb_delete_t* del);
VORN_EXPORT int32_t hb_increment_create(const byte_t* rowkey, size_t rowkey_len,
                                        hb_increment_t* increment);
VORN_EXPORT int32_t hb_append_create(const byte_t* rowkey, size_t rowkey_len, hb_append_t* append);
/* Refused while the mutation is in flight. */
VORN_EXPORT int32_t hb_mutation_destroy(hb_mutation_t mutation);
VORN_EXPORT int32_t hb_mutation_set_namespace(hb_mutation_t mutation, const char* name_space,
                                              size_t name_space_len);
VORN_EXPORT int32_t hb_mutation_set_table(hb_mutation_t mutation, const char* table,
                                          size_t table_len);
VORN_EXPORT int32_t hb_mutation_set_row(hb_mutation_t mutation, const byte_t* rowkey,
                                        size_t rowkey_len);
/* Puts and deletes only; a bufferable one may wait in the client's buffers until a flush. */
VORN_EXPORT int32_t hb_mutation_set_bufferable(hb_mutation_t mutation, bool bufferable);
/* Always ENOTSUP. */
VORN_EXPORT int32_t hb_mutation_set_durability(hb_mutation_t mutation, int32_t durability);
/* The call-back comes once per send; the mutation may be filled further and sent again after it.
 * A second send before it is refused through its own call-back with EINVAL. */
VORN_EXPORT int32_t hb_mutation_send(hb_client_t client, hb_mutation_t mutation,
                                     hb_mutation_cb callback, void* extra);

VORN_EXPORT int32_t hb_put_add_cell(hb_put_t put, const hb_cell_t* cell);
VORN_EXPORT int32_t hb_put_add_column(hb_put_t put, const byte_t* family, size_t family_len,
                                      const byte_t* qualifier, size_t qualifier_len,
                                      const byte_t* value, size_t value_len);
VORN_EXPORT int32_t hb_put_add_ts_column(hb_put_t put, const byte_t* family, size_t family_len,
                                         const byte_t* qualifier, size_t qualifier_len,
                                         const byte_t* value, size_t value_len, int64_t ts);
/* Versions at or before ts; a NULL qualifier is the whole family. Not with exact deletes. */
VORN_EXPORT int32_t hb_delete_add_column(hb_delete_t del, const byte_t* family, size_t family_len,
                                         const byte_t* qualifier, size_t qualifier_len, int64_t ts);
/* The version of exactly ts. Not with the deletes above. */
VORN_EXPORT int32_t hb_delete_add_column_exact(hb_delete_t del, const byte_t* family,
                                               size_t family_len, const byte_t* qualifier,
                                               size_t qualifier_len, int64_t ts);
/* The whole row's versions at or before ts, when no column is given. */
VORN_EXPORT int32_t hb_delete_set_timestamp(hb_delete_t del, int64_t ts);
/* The cell's family, qualifier and ts, and the amount added to the counter. */
VORN_EXPORT int32_t hb_increment_add_column(hb_increment_t increment, const hb_cell_t* cell,
                                            int64_t amount);
VORN_EXPORT int32_t hb_append_add_column(hb_append_t append, const hb_cell_t* cell);

/* ---- Results ---- */

/* What a result hands out stays valid until it is destroyed; a scanner result's table name and
 * namespace are the caller's own buffers given to the scanner. Destroy results before the client
 * they came from. */
VORN_EXPORT int32_t hb_result_get_key(hb_result_t result, const byte_t** key, size_t* key_len);
VORN_EXPORT int32_t hb_result_get_table(hb_result_t result, const char** table, size_t* table_len);
VORN_EXPORT int32_t hb_result_get_namespace(hb_result_t result, const char** name_space,
                                            size_t* name_space_len);
VORN_EXPORT int32_t hb_result_get_cell_count(hb_result_t result, size_t* count);
/* ENOENT when the row has no such cell. */
VORN_EXPORT int32_t hb_result_get_cell(hb_result_t result, const byte_t* family, size_t family_len,
                                       const byte_t* qualifier, size_t qualifier_len,
                                       const hb_cell_t** cell);
/* Cells are numbered family by family, in the row's order; ERANGE past the last. */
VORN_EXPORT int32_t hb_result_get_cell_at(hb_result_t result, size_t index, const hb_cell_t** cell);
VORN_EXPORT int32_t hb_result_get_cells(hb_result_t result, const hb_cell_t*** cells,
                                        size_t* count);
VORN_EXPORT int32_t hb_result_destroy(hb_result_t result);

#ifdef __cplusplus
}
#endif

#endif /* VORN_TABLE_H_ */
