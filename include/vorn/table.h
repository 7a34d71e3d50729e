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

#ifdef __cplusplus
}
#endif

#endif /* VORN_TABLE_H_ */
