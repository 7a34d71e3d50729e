#include <algorithm>
#include <string>

#include "api/table/client_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/send.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "dispatch/vorn_thread_pool.h"
#include "table/rows/c_row_constraint.h"
#include "table/rows/table_admin.h"

namespace vorn::db {

int populate_family_ids(vorn::fs::Inode& table, vorn::fs::VornCRowConstraint& row) {
  for (const auto& family : row.families) {
    // By the name's bytes alone: a caller's buffer need not end after them.
    const std::string name(family->name());
    const vorn::fs::Result<int32_t> id = vorn::fs::apiCommonGetFamilyId(table, name.c_str());
    if (!id.ok()) {
      VORN_ERROR(LibTableApi, "Could not get column family id for %s, err = %s(%lld)", name,
                 vorn::fs::ErrorText(id.status()), static_cast<long long>(id.status().code()));
      return id.status().code();
    }
    family->id = *id;
  }
  return 0;
}

vorn::fs::Inode& ZedaZOOpHandle::tableInode() const { return *table->get(); }

int ZedaZOOpHandle::prepareForEnqueue(std::string_view path,
                                      std::span<vorn::fs::VornCRowConstraint* const> rows,
                                      bool isMutation) {
  ZedaZOConnectionHandle& connection = *clientHandle->connection();
  const vorn::fs::ScopedIdentity user(connection.identity());
  ZedaZOTableInode* entry = nullptr;
  if (const int err = connection.getVornTableInode(path, &entry); err != 0) {
    VORN_ERROR(LibTableApi, "Could not open table %s", path);
    return err;
  }
  table = entry;
  for (vorn::fs::VornCRowConstraint* row : rows) {
    if (row == nullptr) continue;
    if (const int err = populate_family_ids(tableInode(), *row); err != 0) {
      VORN_ERROR(LibTableApi, "Could not retrieve column family ids. err=%s(%lld)",
                 vorn::fs::ErrorText(err), static_cast<long long>(err));
      connection.releaseVornTableInode(std::exchange(table, nullptr));
      return err;
    }
    // A stable sort allocates its work area even for one element: most rows have one family and
    // one cell.
    if (row->families.size() > 1) {
      std::stable_sort(row->families.begin(), row->families.end(),
                       [](const auto& a, const auto& b) {
                         return vorn::fs::sortColumnFamilyFunc(a.get(), b.get());
                       });
    }
    for (const auto& family : row->families) {
      if (isMutation) {
        family->preparePutRequest();
      } else if (family->kvs.size() > 1) {
        std::stable_sort(family->kvs.begin(), family->kvs.end(), [](const auto& a, const auto& b) {
          return vorn::fs::sortKeyValueFunc(a.get(), b.get());
        });
      }
      family->debugPrint();
    }
  }
  return 0;
}

int ZedaZOOpHandle::reenqueueHandle(std::span<vorn::fs::VornCRowConstraint* const> rows,
                                    bool isMutation) {
  ZedaZOConnectionHandle& connection = *clientHandle->connection();
  ZedaZOTableInode* const old = table;
  connection.expireInode(old);
  // The entry's own copy of the path, whatever its length.
  if (const int err = prepareForEnqueue(old->path, rows, isMutation); err != 0) {
    VORN_ERROR(LibTableApi, "Could not prepare mutation request for enqueue. err = %s(%lld)",
               vorn::fs::ErrorText(err), static_cast<long long>(err));
    table = old;
    return err;
  }
  connection.releaseVornTableInode(old);
  if (isMutation) prepareRetry();
  vorn::fs::VornThreadPool::EnqueueHandleForced(this);
  return 0;
}

std::optional<std::string> MapTablePath(std::string_view name) {
  return vorn::fs::Settings().params.getTablePath(name);
}

int SendOperation(const SendArgs& args) {
  if (args.op->inFlight) {
    VORN_WARN(
        LibTableApi,
        "An asynchronous operation is already in progress. The results of this operation will "
        "be non-deterministic");
    return EINVAL;
  }
  const std::optional<std::string> path = MapTablePath(args.table);
  if (!path) {
    VORN_ERROR(LibTableApi, "Table %s could not be interpretted as Vorn Table", args.table);
    return EINVAL;
  }
  args.op->clientHandle = args.client;
  if (const int err = args.op->prepareForEnqueue(*path, args.rows, args.isMutation); err != 0) {
    VORN_ERROR(LibTableApi, args.prepareFailure, args.table, vorn::fs::ErrorText(err),
               static_cast<long long>(err));
    return err;
  }
  args.store();
  args.op->inFlight = true;
  if (args.client->enqueueOperation(args.op, args.isMutation)) return 0;
  args.op->inFlight = false;
  args.clear();
  args.client->connection()->releaseVornTableInode(std::exchange(args.op->table, nullptr));
  return ENOBUFS;
}

}  // namespace vorn::db
