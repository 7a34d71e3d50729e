/* The mdb_ functions of the table C interface that have no hb_ twin. C99, and usable from C++.
 * The conventions of vorn/table.h hold. */
#ifndef VORN_TABLE_EXTRAS_H_
#define VORN_TABLE_EXTRAS_H_

#include "table.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Connections ---- */

/* The connection's cluster client, as the file-system handle of the object-store support; NULL
 * for a null connection. */
VORN_EXPORT void* mdb_connection_get_client(hb_connection_t connection);

#ifdef __cplusplus
}
#endif

#endif /* VORN_TABLE_EXTRAS_H_ */
