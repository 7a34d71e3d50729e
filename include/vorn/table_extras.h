/* The mdb_ functions of the table C interface that have no hb_ twin. C99, and usable from C++.
 * The conventions of vorn/table.h hold. */
#ifndef VORN_TABLE_EXTRAS_H_
#define VORN_TABLE_EXTRAS_H_

#include "table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ---- */

/* Behind hb_log_set_stream. */
VORN_EXPORT void mdb_log_set_stream(FILE* stream);
/* Writes one finished line through the library's log, cut to the room of one log entry. */
VORN_EXPORT void mdb_log_message(const char* line);

/* ---- Connections ---- */

/* The connection's cluster client, as the file-system handle of the object-store support; NULL
 * for a null connection. */
VORN_EXPORT void* mdb_connection_get_client(hb_connection_t connection);

/* ---- Gets ---- */

/* The number of rows of a multi-get; 0 for NULL. */
VORN_EXPORT uint64_t mdb_multiget_get_batch_size(hb_multiget_t multiget);

/* ---- Mutations ---- */

/* Made of a kind: 1 put, 2 append, 3 increment, 4 delete, 5 object-store index put, 7 object-store
 * index delete. Another kind is EINVAL. */
VORN_EXPORT int32_t mdb_put_create_common(const byte_t* rowkey, size_t rowkey_len, hb_put_t* put,
                                          uint32_t kind);
VORN_EXPORT int32_t mdb_delete_create_common(const byte_t* rowkey, size_t rowkey_len,
                                             hb_delete_t* del, uint32_t kind);
/* A delete marker of one column (or, with a NULL qualifier, the family) in a put. */
VORN_EXPORT int32_t mdb_put_add_delete_column(hb_put_t put, const byte_t* family, size_t family_len,
                                              const byte_t* qualifier, size_t qualifier_len,
                                              int64_t ts);
/* Carried with the encoded row when not 0. */
VORN_EXPORT int32_t mdb_delete_set_minsnapid(hb_delete_t del, uint64_t min_snap_id);

/* ---- Object-store index ---- */

/* A put (kind 5) or delete (kind 7) of the object-store index, as mdb_put_create_common. */
VORN_EXPORT int32_t mdb_put_create_msi(const byte_t* rowkey, size_t rowkey_len, hb_put_t* put);
VORN_EXPORT int32_t mdb_delete_create_msi(const byte_t* rowkey, size_t rowkey_len,
                                          hb_delete_t* del);
/* Asks the index to give the row a new version id, which its result then carries. EINVAL for a
 * handle that is not an index put or delete. */
VORN_EXPORT int32_t mdb_put_set_generate_versionid(hb_put_t put, bool generate);
/* Sent with an index put; ignored by the other mutations. */
VORN_EXPORT int32_t mdb_put_set_minsnapid(hb_put_t put, uint64_t min_snap_id);
/* Marks a table as an object location table, then reads its schema again. */
VORN_EXPORT int32_t mdb_admin_table_set_as_olt(hb_admin_t admin, const char* name_space,
                                               const char* table);

/* ---- Scanners ---- */

/* Moves a started scan on to `next_row`: the rows before it are passed over. */
VORN_EXPORT int32_t mdb_scanner_set_next_row(hb_scanner_t scanner, const byte_t* next_row,
                                             size_t next_row_len);

/* ---- Results ---- */

/* The version id that the object-store index gave the row: NULL and 0 when it carries none. */
VORN_EXPORT int32_t mdb_result_get_versionid(hb_result_t result, const char** version_id,
                                             size_t* version_id_len);
/* The table's schema version when the result was made. */
VORN_EXPORT int32_t mdb_result_get_schemavn(hb_result_t result, uint64_t* schema_version);

/* ---- Table administration ---- */

/* The connection's next operation on the table opens it anew. */
VORN_EXPORT int32_t mdb_admin_table_expire(hb_admin_t admin, const char* name_space,
                                           const char* table);
/* 0 when the table is an object-listing table, -10001 when it is not. */
VORN_EXPORT int32_t mdb_admin_table_isolt(hb_admin_t admin, const char* name_space,
                                          const char* table);

#ifdef __cplusplus
}
#endif

#endif /* VORN_TABLE_EXTRAS_H_ */
