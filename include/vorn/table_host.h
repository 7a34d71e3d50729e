#pragma once

// The C++ functions of the table C interface for the hosts that link the library, beside the
// C functions of vorn/table.h and vorn/table_extras.h.

#include "vorn/export.h"
#include "vorn/table.h"

namespace vorn::fs {
class FidMsg;
class Inode;
class ObjectStoreTableAttrs;
class S3BucketVnInfo;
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

// A table's object-store attributes, by its file id, as the client's connection user. Each opens
// the table (with `forceRefresh` reading its schema whatever its age) and closes it again; an
// update reads the schema again once it is applied. EINVAL for a null argument.
VORN_EXPORT int32_t mdb_client_get_objectstore_attrs(hb_client_t client,
                                                     const vorn::fs::FidMsg* tableFid,
                                                     vorn::fs::ObjectStoreTableAttrs* attrs,
                                                     bool forceRefresh);
// Each version of `vnInfo` replaces the table's only while the table holds the one of `expected`
// (which may be null).
VORN_EXPORT int32_t mdb_client_update_s3bucket_vn(hb_client_t client,
                                                  const vorn::fs::FidMsg* tableFid,
                                                  const vorn::fs::S3BucketVnInfo* vnInfo,
                                                  const vorn::fs::S3BucketVnInfo* expected);
// Sends the time at which the bucket's deletion began, and nothing when `attrs` has none.
VORN_EXPORT int32_t
mdb_client_update_objectstore_attrs(hb_client_t client, const vorn::fs::FidMsg* tableFid,
                                    const vorn::fs::ObjectStoreTableAttrs* attrs);

}  // namespace vorn::db
