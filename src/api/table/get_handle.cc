#include "api/table/get_handle.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "api/table/client_handle.h"
#include "api/table/connection_handle.h"
#include "api/table/result_handle.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "dispatch/handle_pool.h"
#include "table/rows/arena_chain.h"
#include "table/rows/c_get.h"
#include "table/rows/gets.h"

namespace vorn::db {

ZedaZOGetHandle::ZedaZOGetHandle(std::vector<std::unique_ptr<vorn::fs::VornCGet>> rows, bool multi)
    : ZedaZOOpHandle(kGetOperation), isMulti(multi), gets(std::move(rows)) {}

ZedaZOGetHandle::~ZedaZOGetHandle() {
  for (const auto& get : gets) {
    vorn::fs::apiCommonFreeArenas(std::exchange(get->allocator, 0));
  }
}

int ZedaZOGetHandle::TakeResults(std::vector<ZedaZOResultHandle*>* results) {
  vorn::fs::ArenaChain* const arenas =
      vorn::fs::ArenaChain::FromAllocator(std::exchange(gets.front()->allocator, 0));
  int status = 0;
  for (const auto& get : gets) {
    results->push_back(nullptr);
    if (get->result == nullptr || status != 0) continue;
    std::unique_ptr<vorn::fs::VornCResult> row(get->result);
    get->result = nullptr;
    get->resultOwned = false;
    if (const vorn::fs::Status named = row->populateFamilyNames(tableInode(), nullptr);
        !named.ok()) {
      if (isMulti) {
        constexpr size_t kKeyShown = 128;
        char shown[4 * kKeyShown + 1];
        VORN_ERROR(
            LibTableApi,
            "Could not populateFamilyNames during GET on rowKey %s, table %s: err = %lld",
            vorn::fs::DumpPrintableString(get->key.substr(0, kKeyShown), shown, sizeof shown),
            get->tableName, static_cast<long long>(named.code()));
      } else {
        VORN_ERROR(
            LibTableApi, "Could not populateFamilyNames during GET on table %s: err = %s(%lld)",
            get->tableName, vorn::fs::ErrorText(named), static_cast<long long>(named.code()));
      }
      status = named.code();
      continue;
    }
    row->tableName = get->tableName;
    row->tableNamespace = get->tableNamespace;
    row->key = get->key;
    if (arenas != nullptr) row->keepArenas(arenas);
    results->back() = new ZedaZOResultHandle(clientHandle, table, std::move(row));
  }
  vorn::fs::apiCommonFreeArenas(arenas);
  if (status != 0) {
    for (ZedaZOResultHandle*& result : *results) {
      delete result;
      result = nullptr;
    }
  }
  return status;
}

void ZedaZOGetHandle::doWork() {
  ZedaZOConnectionHandle& connection = *clientHandle->connection();
  const vorn::fs::ScopedIdentity user(connection.identity());
  std::vector<vorn::fs::ApiCommonGet*> list;
  std::vector<vorn::fs::VornCRowConstraint*> rows;
  for (const auto& get : gets) {
    get->resetResult();
    vorn::fs::apiCommonFreeArenas(std::exchange(get->allocator, 0));
    list.push_back(get.get());
    rows.push_back(&get->rowConstraint);
  }
  const std::string_view tableName = gets.front()->tableName;
  std::vector<ZedaZOResultHandle*> results;
  int status = std::abs(vorn::fs::apiCommonGet(list, /*flushFirst=*/true, tableInode(), nullptr,
                                               /*changeLog=*/false, /*release=*/true));
  if (status != 0) {
    VORN_ERROR(LibTableApi, "Could not perform GET operation on table %s: err = %s(%lld)",
               tableName, vorn::fs::ErrorText(status), static_cast<long long>(status));
  } else {
    status = TakeResults(&results);
  }
  if (status == ESTALE && retried == 0) {
    retried = 1;
    VORN_DEBUG(LibTableApi, "First try for get failed with error: %s(%lld)", "Stale File handle",
               static_cast<long long>(ESTALE));
    const int err = reenqueueHandle(rows, /*isMutation=*/false);
    if (err == 0) return;
    VORN_ERROR(LibTableApi, "Could not re-enqueue get request. err = %s(%lld)",
               vorn::fs::ErrorText(err), static_cast<long long>(err));
    status = err;
  }
  Complete(status, results);
}

void ZedaZOGetHandle::Complete(int status, std::vector<ZedaZOResultHandle*>& results) {
  ZedaZOClientHandle* const client = clientHandle;
  client->connection()->releaseVornTableInode(std::exchange(table, nullptr));
  const GetCallback single = std::exchange(getCallback, nullptr);
  const MultiGetCallback multi = std::exchange(multiGetCallback, nullptr);
  void* const extra = userData;
  const bool wasMulti = isMulti;
  // From here the handle may be destroyed, on any thread: nothing of it is read again.
  inFlight = false;
  // The call-back may send this handle again or destroy it; its caller often sends the next one.
  vorn::fs::HandlePool::NoteCallBackRan();
  if (wasMulti) {
    std::vector<hb_result_t> array(results.begin(), results.end());
    if (multi != nullptr)
      multi(status, client, this, array.empty() ? nullptr : array.data(), extra);
  } else if (single != nullptr) {
    single(status, client, this, results.empty() ? nullptr : results.front(), extra);
  }
  client->operationFlushed(false, kNoSequenceNumber);
}

}  // namespace vorn::db
