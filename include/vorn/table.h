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

typedef struct hb_connection_type* hb_connection_t;   /* One cluster, as one user. */
typedef struct hb_client_type* hb_client_t;           /* Sends operations; flushes and destroys. */
typedef struct hb_admin_type* hb_admin_t;             /* Table and replication administration. */
typedef struct hb_columndesc_type* hb_columndesc;     /* A column family's settings. */
typedef struct hb_repl_type* hb_repl_t;               /* A replication descriptor. */
typedef struct hb_repl_list_type* hb_repl_list_t;     /* Replicas or upstreams that a list found. */
typedef struct hb_repl_stats_type* hb_repl_stats_t;   /* A listed replica's statistics. */
typedef struct hb_repl_column_type* hb_repl_column_t; /* One column of a descriptor. */
typedef struct hb_result_type* hb_result_t;           /* One row that an operation gave back. */
typedef struct hb_get_type* hb_get_t;                 /* A get of one row. */
typedef struct hb_get_type* hb_multiget_t;            /* A get of several rows of one table. */
typedef struct hb_mutation_type* hb_mutation_t;       /* A put, delete, increment or append. */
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

/* ---- Scanners ---- */

/* A batch of at most 100 rows in key order; a batch of 0 rows ends the range. The array is valid
 * during the call-back only; the results until the caller destroys them. */
typedef void (*hb_scanner_cb)(int32_t status, hb_scanner_t scanner, hb_result_t* results,
                              size_t count, void* extra);
/* After it the scanner is gone. */
typedef void (*hb_scanner_destroy_cb)(int32_t status, hb_scanner_t scanner, void* extra);

/* The setters are refused once the first batch has been asked for. */
VORN_EXPORT int32_t hb_scanner_create(hb_client_t client, hb_scanner_t* scanner);
/* One batch at a time: a second call before the call-back is refused through its own call-back
 * with EINVAL. */
VORN_EXPORT int32_t hb_scanner_next(hb_scanner_t scanner, hb_scanner_cb callback, void* extra);
/* Closes the scan; refused while a batch is outstanding. The call-back may be NULL. */
VORN_EXPORT int32_t hb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb callback,
                                       void* extra);
VORN_EXPORT int32_t hb_scanner_set_table(hb_scanner_t scanner, const char* table, size_t table_len);
VORN_EXPORT int32_t hb_scanner_set_namespace(hb_scanner_t scanner, const char* name_space,
                                             size_t name_space_len);
VORN_EXPORT int32_t hb_scanner_set_start_row(hb_scanner_t scanner, const byte_t* start_row,
                                             size_t start_row_len);
/* The first row not read. */
VORN_EXPORT int32_t hb_scanner_set_end_row(hb_scanner_t scanner, const byte_t* end_row,
                                           size_t end_row_len);
VORN_EXPORT int32_t hb_scanner_set_num_versions(hb_scanner_t scanner, int32_t num_versions);
/* Rows per batch, at most 100; a negative number is 100. */
VORN_EXPORT int32_t hb_scanner_set_num_max_rows(hb_scanner_t scanner, int32_t num_max_rows);
VORN_EXPORT int32_t hb_scanner_set_filter(hb_scanner_t scanner, const char* filter,
                                          int32_t filter_len);
VORN_EXPORT int32_t hb_scanner_add_column(hb_scanner_t scanner, const byte_t* family,
                                          size_t family_len, const byte_t* qualifier,
                                          size_t qualifier_len);
VORN_EXPORT int32_t hb_scanner_set_timestamp(hb_scanner_t scanner, int64_t ts);
VORN_EXPORT int32_t hb_scanner_set_timerange(hb_scanner_t scanner, int64_t min_ts, int64_t max_ts);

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
/* ---- Table administration ----
 *
 * Each call but the destroy runs on the calling thread as the connection's user. A table is named
 * as a path, or by a name that the table mapping rules of core-site.xml turn into one. The
 * namespace is not read. */

typedef void (*hb_admin_disconnection_cb)(int32_t status, hb_admin_t admin, void* extra);

VORN_EXPORT int32_t hb_admin_create(hb_connection_t connection, hb_admin_t* admin);
/* Calls back with 0 on a worker thread, then frees the admin; NULL gives 22 at once. */
VORN_EXPORT int32_t hb_admin_destroy(hb_admin_t admin, hb_admin_disconnection_cb callback,
                                     void* extra);
/* 0 when anything is at the table's path. */
VORN_EXPORT int32_t hb_admin_table_exists(hb_admin_t admin, const char* name_space,
                                          const char* table);
/* 0 when the table is enabled in this process, -10001 when it is not. */
VORN_EXPORT int32_t hb_admin_table_enabled(hb_admin_t admin, const char* name_space,
                                           const char* table);
/* An existing table or family counts as made. A table stays made when a family fails. */
VORN_EXPORT int32_t hb_admin_table_create(hb_admin_t admin, const char* name_space,
                                          const char* table, hb_columndesc families[],
                                          size_t num_families);
VORN_EXPORT int32_t hb_admin_table_add_column_family(hb_admin_t admin, const char* name_space,
                                                     const char* table, hb_columndesc family);
VORN_EXPORT int32_t hb_admin_table_modify_column_family(hb_admin_t admin, const char* name_space,
                                                        const char* table, hb_columndesc family);
/* Enable and disable set a mark of this process only. */
VORN_EXPORT int32_t hb_admin_table_disable(hb_admin_t admin, const char* name_space,
                                           const char* table);
VORN_EXPORT int32_t hb_admin_table_enable(hb_admin_t admin, const char* name_space,
                                          const char* table);
/* 22 for anything at the path that is not a table, which stays. */
VORN_EXPORT int32_t hb_admin_table_delete(hb_admin_t admin, const char* name_space,
                                          const char* table);

/* ---- Replication descriptors ----
 *
 * A descriptor names a source and a replica table by path ("/vorn/<cluster>/<path>" for a table
 * of another cluster) and keeps those strings, not copies: keep them unchanged while an operation
 * may read them. Boolean settings take the low byte of their int. Texts and arrays handed out
 * belong to the descriptor and last until it is destroyed. */

VORN_EXPORT int32_t hb_create_repl_desc(hb_repl_t* repl);
/* Not while an operation on the descriptor is in flight. */
VORN_EXPORT int32_t hb_repl_desc_destroy(hb_repl_t repl);
VORN_EXPORT int32_t hb_repl_desc_set_src(hb_repl_t repl, const char* table);
VORN_EXPORT int32_t hb_repl_desc_set_replica(hb_repl_t repl, const char* table);
/* The table that an edit makes the replica. */
VORN_EXPORT int32_t hb_repl_desc_set_newreplica(hb_repl_t repl, const char* table);
VORN_EXPORT int32_t hb_repl_desc_set_synchronous(hb_repl_t repl, int32_t synchronous);
VORN_EXPORT int32_t hb_repl_desc_set_pause(hb_repl_t repl, int32_t paused);
VORN_EXPORT int32_t hb_repl_desc_set_throttle(hb_repl_t repl, int32_t throttled);
VORN_EXPORT int32_t hb_repl_desc_set_encryption(hb_repl_t repl, int32_t encrypted);
/* 0 none, 2 LZF, 3 LZ4, 4 zlib; 1 or any other value leaves the choice to the cluster. */
VORN_EXPORT int32_t hb_repl_desc_set_compression(hb_repl_t repl, int32_t compression);
VORN_EXPORT int32_t hb_repl_desc_set_multimaster(hb_repl_t repl, int32_t multimaster);
VORN_EXPORT int32_t hb_repl_desc_set_use_existing_replica(hb_repl_t repl, int32_t use_existing);
/* "family" or "family:qualifier", of fewer than 1024 bytes; "" replicates every column.
 * Removing what is not there gives -10025. */
VORN_EXPORT int32_t hb_repl_desc_add_column(hb_repl_t repl, const char* column, size_t length);
VORN_EXPORT int32_t hb_repl_desc_remove_column(hb_repl_t repl, const char* column, size_t length);
VORN_EXPORT int32_t hb_repl_desc_clear_columns(hb_repl_t repl);

/* The source of a descriptor of one's own; "/vorn/<cluster><path>" of a listed one. */
VORN_EXPORT int32_t hb_repl_desc_get_table(hb_repl_t repl, const char** table);
/* 1 while the replica replicates. */
VORN_EXPORT int32_t hb_repl_desc_get_replication_state(hb_repl_t repl, int32_t* state);
VORN_EXPORT int32_t hb_repl_desc_get_ispaused(hb_repl_t repl, bool* paused);
/* As for the setter; 1 before it was set. A listed upstream leaves *compression as it is. */
VORN_EXPORT int32_t hb_repl_desc_get_compression(hb_repl_t repl, int32_t* compression);
/* The next three, and the statistics, are 22 for a listed upstream. */
VORN_EXPORT int32_t hb_repl_desc_get_isthrottled(hb_repl_t repl, bool* throttled);
VORN_EXPORT int32_t hb_repl_desc_get_isencrpted(hb_repl_t repl, bool* encrypted);
VORN_EXPORT int32_t hb_repl_desc_get_issynchronous(hb_repl_t repl, bool* synchronous);
/* The columns, in order: a whole family as "family", else "family:qualifier". Each listing makes
 * a new array and leaves the ones before valid. */
VORN_EXPORT int32_t hb_repl_get_column_list(hb_repl_t repl, hb_repl_column_t** columns,
                                            size_t* count);
/* A whole family's qualifier is NULL with length 0. */
VORN_EXPORT int32_t hb_repl_desc_get_family(hb_repl_column_t column, const char** family,
                                            size_t* length);
VORN_EXPORT int32_t hb_repl_desc_get_qualifier(hb_repl_column_t column, const char** qualifier,
                                               size_t* length);
/* The listed table's uuid as text; 22 without one. */
VORN_EXPORT int32_t hb_repl_desc_get_uuid(hb_repl_t repl, const char** uuid);
/* The next item of a list as a descriptor of the caller's, or NULL after the last. */
VORN_EXPORT int32_t hb_repl_next_desc(hb_repl_list_t list, hb_repl_t* repl);

VORN_EXPORT int32_t hb_repl_get_stats(hb_repl_t repl, hb_repl_stats_t* stats);
/* Up to date when no put is pending. */
VORN_EXPORT int32_t hb_repl_stats_get_isuptodate(hb_repl_stats_t stats, bool* up_to_date);
VORN_EXPORT int32_t hb_repl_stats_get_minpendingts(hb_repl_stats_t stats, uint64_t* time);
VORN_EXPORT int32_t hb_repl_stats_get_maxpendingts(hb_repl_stats_t stats, uint64_t* time);
VORN_EXPORT int32_t hb_repl_stats_get_bucketspending(hb_repl_stats_t stats, uint64_t* buckets);
VORN_EXPORT int32_t hb_repl_stats_get_bytespending(hb_repl_stats_t stats, uint64_t* bytes);
VORN_EXPORT int32_t hb_repl_stats_get_putspending(hb_repl_stats_t stats, uint64_t* puts);
VORN_EXPORT int32_t hb_repl_stats_get_copy_table_percentage(hb_repl_stats_t stats,
                                                            uint8_t* percentage);
/* The first error that the replica reported; 22 without one. */
VORN_EXPORT int32_t hb_repl_stats_get_error_code(hb_repl_stats_t stats, int32_t* error);

/* ---- Replication administration ----
 *
 * Each call queues one request and calls back once on a worker thread, as the connection's user;
 * a refused argument is called back at once. Beside errno values the outcome may be -10020 (the
 * source cannot be found or opened), -10021 (the replica), -10022 (no such upstream), -10023 (no
 * such replica), -10024 (the new replica of an edit), -10025 (a family the source lacks), -10026
 * (the replica exists), -10027 (the upstream exists), -10028 (the cluster does not offer it),
 * -10029 (source and replica are one table), -10030 (the source is in a bulk load), -10031 (the
 * descriptor is busy), -10034 (multi-master with an existing replica) or -10035 (the cluster would
 * not copy the data directly). */

typedef void (*hb_repl_desc_cb)(int32_t status, hb_admin_t admin, hb_repl_t repl, void* extra);
typedef void (*hb_repl_path_cb)(int32_t status, hb_admin_t admin, const char* source,
                                const char* replica, void* extra);
/* The list lasts until the call-back returns; NULL when nothing was listed. */
typedef void (*hb_repl_list_replica_cb)(int32_t status, hb_admin_t admin, const char* table,
                                        hb_repl_list_t list, uint8_t refresh_now, void* extra);
typedef void (*hb_repl_list_upstream_cb)(int32_t status, hb_admin_t admin, const char* table,
                                         hb_repl_list_t list, void* extra);

/* The descriptor's source gets its replica; the descriptor stays the caller's. */
VORN_EXPORT int32_t hb_admin_repl_add_replica(hb_admin_t admin, hb_repl_t repl,
                                              hb_repl_desc_cb callback, void* extra);
/* The cluster makes the replica and copies the source's data into it. */
VORN_EXPORT int32_t hb_admin_repl_auto_setup(hb_admin_t admin, hb_repl_t repl,
                                             hb_repl_desc_cb callback, void* extra);
VORN_EXPORT int32_t hb_admin_repl_edit_replica(hb_admin_t admin, hb_repl_t repl,
                                               hb_repl_desc_cb callback, void* extra);
/* The replica takes the source as its upstream. */
VORN_EXPORT int32_t hb_admin_repl_add_upstream(hb_admin_t admin, const char* source,
                                               const char* replica, hb_repl_path_cb callback,
                                               void* extra);
VORN_EXPORT int32_t hb_admin_repl_remove_replica(hb_admin_t admin, const char* source,
                                                 const char* replica, hb_repl_path_cb callback,
                                                 void* extra);
VORN_EXPORT int32_t hb_admin_repl_remove_upstream(hb_admin_t admin, const char* source,
                                                  const char* replica, hb_repl_path_cb callback,
                                                  void* extra);
VORN_EXPORT int32_t hb_admin_repl_pause_replica(hb_admin_t admin, const char* source,
                                                const char* replica, hb_repl_path_cb callback,
                                                void* extra);
VORN_EXPORT int32_t hb_admin_repl_resume_replica(hb_admin_t admin, const char* source,
                                                 const char* replica, hb_repl_path_cb callback,
                                                 void* extra);
/* The table's replicas with their statistics, gathered anew when `refresh_now`. */
VORN_EXPORT int32_t hb_admin_repl_list_replica(hb_admin_t admin, const char* table,
                                               int32_t refresh_now,
                                               hb_repl_list_replica_cb callback, void* extra);
VORN_EXPORT int32_t hb_admin_repl_list_upstream(hb_admin_t admin, const char* table,
                                                hb_repl_list_upstream_cb callback, void* extra);

/* ---- Logging ---- */

/* Levels 1 FATAL, 2 ERROR, 3 WARN, 4 INFO (the start), 5 DEBUG, 6 TRACE. A caller compares a
 * line's level with hb_log_get_level() before it writes the line. */
VORN_EXPORT int32_t hb_log_get_level(void);
/* 0 to 6; another value is logged as an error and changes nothing. */
VORN_EXPORT void hb_log_set_level(int32_t level);
/* Formats into this thread's buffer, valid until its next call. A text of 4096 characters or
 * more keeps its first 4085 and ends in "...(NNNNN)", the number of characters left out less
 * one. */
VORN_EXPORT const char* hb_format_log_message(const char* format, ...);
/* Writes one line, "time LEVEL pid@file(function#line): message", cut at 4095 characters, to the
 * library's log, with the library's own lines. */
VORN_EXPORT void hb_log_message(int32_t level, int32_t line, const char* file, const char* function,
                                const char* message);
/* Where this thread's lines go from now on. */
VORN_EXPORT void hb_log_set_stream(FILE* stream);

#ifdef __cplusplus
}
#endif

#endif /* VORN_TABLE_H_ */
