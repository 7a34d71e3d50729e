#pragma once

// What the Mdb wrappers of the host tables share: handles as 64-bit integers, byte strings as
// iovec records, and the three shapes of a wrapper. A create stores the new handle, a setter
// passes its byte strings on as base and length, and a send hands the gateway's work area to the
// completion, which ends in the up-call of the send's table.

#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <tuple>

#include "api/table/mdb.h"
#include "base/trace.h"
#include "vorn/gateway_tables.h"

namespace vorn::fs {

// Set by MdbMsiSetProcAsPelk: every later put and delete of the tables is unbufferable.
extern std::atomic<bool> g_IsPelk;

template <typename Handle>
Handle FromHandle(uint64_t handle) {
  return reinterpret_cast<Handle>(handle);
}

template <typename Handle>
uint64_t ToHandle(Handle handle) {
  return reinterpret_cast<uint64_t>(handle);
}

// The up-call in slot 0 of `table`, which the gateway stores.
inline GniUpCall UpCallOf(void* const* table) {
  return reinterpret_cast<GniUpCall>(__atomic_load_n(&table[0], __ATOMIC_ACQUIRE));
}

// A byte string's base, as whatever pointer the mdb_ call takes.
struct Base {
  void* base;

  template <typename T>
  operator T*() const {  // NOLINT: converts to every pointer type.
    return static_cast<T*>(base);
  }
};

// Only the base of a name, which ends in a zero byte.
struct Name {
  iovec bytes;
};

// The arguments that one argument of a wrapper becomes.
template <typename T>
std::tuple<T> Pass(T value) {
  return {value};
}
inline std::tuple<Base, size_t> Pass(iovec bytes) { return {Base{bytes.iov_base}, bytes.iov_len}; }
inline std::tuple<Base> Pass(Name name) { return {Base{name.bytes.iov_base}}; }

// Puts and deletes are the rows that the gateway's mode makes unbufferable.
enum class Row { kOther, kMutation };
// Where the handle is stored: on success only, or in every case.
enum class Store { kOnSuccess, kAlways };

// Makes a handle with `kMake` of the arguments and stores it through `out`.
template <auto kMake, typename Handle, Row kRow = Row::kOther, Store kStore = Store::kOnSuccess,
          typename... Args>
int32_t Create(uint64_t* out, Args... args) {
  if (out == nullptr) {
    VORN_ERROR(LibTableApi, "handle pointer is NULL");
    return EINVAL;
  }
  Handle handle = nullptr;
  int32_t made = std::apply(kMake, std::tuple_cat(Pass(args)..., std::tuple<Handle*>(&handle)));
  if constexpr (kRow == Row::kMutation) {
    if (made == 0 && g_IsPelk.load(std::memory_order_acquire)) {
      made = mdb_mutation_set_bufferable(handle, false);
      if (made != 0) mdb_mutation_destroy(handle);
    }
  }
  if (made == 0 || kStore == Store::kAlways) *out = ToHandle(handle);
  return made;
}

// Calls `kSet` on the handle with the arguments.
template <auto kSet, typename Handle, typename... Args>
int32_t Set(uint64_t handle, Args... args) {
  return std::apply(kSet,
                    std::tuple_cat(std::tuple<Handle>(FromHandle<Handle>(handle)), Pass(args)...));
}

// Keeps the host context in the work area and starts the send with the work area as the
// completion's argument. EINVAL, with nothing called, before the gateway has stored the table's
// up-call, or without a work area.
template <typename WorkArea, typename Start>
int32_t Send(void* const* table, WorkArea* area, void* hostContext, Start start) {
  if (UpCallOf(table) == nullptr || area == nullptr) {
    VORN_ERROR(LibTableApi, "%s", area == nullptr ? "work area is NULL" : "up-call is not set");
    return EINVAL;
  }
  area->hostContext = hostContext;
  return start(static_cast<void*>(area));
}

}  // namespace vorn::fs
