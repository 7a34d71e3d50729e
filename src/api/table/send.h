#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/table/client_handle.h"
#include "api/table/handles.h"

namespace vorn::fs {
class Inode;
class VornCRowConstraint;
}  // namespace vorn::fs

namespace vorn::db {

// The path of a table name by the mapping rules; a path maps to itself.
std::optional<std::string> MapTablePath(std::string_view name);

// Gives every family of the row its id by its name's bytes. 0 or the lookup's error.
int populate_family_ids(vorn::fs::Inode& table, vorn::fs::VornCRowConstraint& row);

// What differs between the sends of gets, multi-gets and mutations.
struct SendArgs {
  ZedaZOClientHandle* client;
  ZedaZOOpHandle* op;
  std::string_view table;  // As the caller named it.
  std::span<vorn::fs::VornCRowConstraint* const> rows;
  bool isMutation;
  const char* prepareFailure;   // The ERROR line: table, error text, error.
  std::function<void()> store;  // Keeps the call-back in the handle.
  std::function<void()> clear;  // Drops it again.
};

// The steps that the sends share, after their own argument checks: refuse a handle already in
// flight, map the table name, prepare, keep the call-back and queue without waiting. 0 when the
// handle is queued; else the status for the call-back, with nothing held: EINVAL, the
// preparation's error, or ENOBUFS for a full queue.
int SendOperation(const SendArgs& args);

}  // namespace vorn::db
