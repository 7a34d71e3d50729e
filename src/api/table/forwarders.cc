// The hb_ functions of the forwarder list: each passes its arguments to its mdb_ function and
// gives back what that gives, with no code of its own.

#include <type_traits>

#include "api/table/mdb.h"
#include "vorn/table.h"

// The installed header declares every forwarder with the list's own type.
#define VORN_FORWARD(hb, result, parameters, mdb, arguments) \
  static_assert(std::is_same_v<decltype(&hb), result(*) parameters>, #hb);
#define VORN_SAME(name, result, parameters, arguments) \
  VORN_FORWARD(hb_##name, result, parameters, mdb_##name, arguments)
#define VORN_RENAME(hb, result, parameters, mdb, arguments) \
  VORN_FORWARD(hb, result, parameters, mdb, arguments)
#include "api/table/forwarder_list.inc"
#undef VORN_FORWARD

#define VORN_FORWARD(hb, result, parameters, mdb, arguments) \
  extern "C" VORN_EXPORT result hb parameters { return mdb arguments; }
#include "api/table/forwarder_list.inc"
