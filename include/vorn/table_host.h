#pragma once

// The C++ functions of the table C interface for the hosts that link the library, beside the
// C functions of vorn/table.h and vorn/table_extras.h.

#include "vorn/export.h"
#include "vorn/table.h"

namespace vorn::fs {
class Inode;
class VorClient;
struct VornCCell;
}  // namespace vorn::fs

namespace vorn::db {

// Gives the cell the name of its family id, as the table names it: a copy that the cell keeps.
// ENOMEM when the table has no family of that id.
VORN_EXPORT int32_t populate_family_name(vorn::fs::VorClient* client, vorn::fs::Inode* table,
                                         vorn::fs::VornCCell* cell);

// The blocking road of a scanner: checked and reported as hb_scanner_next and
// hb_scanner_destroy, but each step runs whole on a worker of the client's operation queue.
VORN_EXPORT int32_t mdb_scanner_next_old(hb_scanner_t scanner, hb_scanner_cb callback, void* extra);
VORN_EXPORT int32_t mdb_scanner_destroy_old(hb_scanner_t scanner, hb_scanner_destroy_cb callback,
                                            void* extra);

// Sets a replication descriptor's refresh mark, which no operation reads: a replica listing takes
// its own.
VORN_EXPORT int32_t mdb_repl_set_refreshnow(void* repl, bool refresh);

}  // namespace vorn::db
