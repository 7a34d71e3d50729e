#pragma once

// The C++ functions of the table C interface for the hosts that link the library, beside the
// C functions of vorn/table.h and vorn/table_extras.h.

#include "vorn/export.h"
#include "vorn/table.h"

namespace vorn::db {

// The blocking road of a scanner: checked and reported as hb_scanner_next and
// hb_scanner_destroy, but each step runs whole on a worker of the client's operation queue.
VORN_EXPORT int32_t mdb_scanner_next_old(hb_scanner_t scanner, hb_scanner_cb callback, void* extra);
VORN_EXPORT int32_t mdb_scanner_destroy_old(hb_scanner_t scanner, hb_scanner_destroy_cb callback,
                                            void* extra);

// Sets a replication descriptor's refresh mark, which no operation reads: a replica listing takes
// its own.
VORN_EXPORT int32_t mdb_repl_set_refreshnow(void* repl, bool refresh);

}  // namespace vorn::db
