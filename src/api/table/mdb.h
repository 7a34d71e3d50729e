#pragma once

// The mdb_ functions behind the hb_ forwarders. They are exported too: the object-store support
// calls them directly. Those without an hb_ twin are in vorn/table_extras.h.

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

}  // extern "C"
