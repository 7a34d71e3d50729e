#pragma once

// The mdb_ functions behind the hb_ forwarders. They are exported too: the object-store support
// calls them directly. Those without an hb_ twin are in vorn/table_extras.h.

#include "vorn/table.h"
#include "vorn/table_extras.h"

extern "C" {

// Where the forwarder passes its arguments unchanged, the mdb_ function has the hb_ function's
// type; the list declares them.
#define VORN_SAME(name, result, parameters, arguments) VORN_EXPORT result mdb_##name parameters;
#define VORN_RENAME(hb, result, parameters, mdb, arguments) VORN_EXPORT result mdb parameters;
#define VORN_FORWARD(hb, result, parameters, mdb, arguments)
#include "api/table/forwarder_list.inc"
#undef VORN_SAME
#undef VORN_RENAME
#undef VORN_FORWARD

// The targets whose arguments change.
VORN_EXPORT int32_t mdb_connection_create(const char* cluster, const char* root,
                                          hb_connection_t* connection, const char* user);
VORN_EXPORT int32_t mdb_mutation_set_durability(hb_mutation_t mutation, bool durability);

}  // extern "C"
