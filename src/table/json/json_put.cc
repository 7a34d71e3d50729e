// Documents put and deleted through the put buffers.

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "base/arena.h"
#include "dispatch/mutex.h"
#include "file/inode/inode.h"
#include "rowfmt/doc/document.h"
#include "table/json/json_codec.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/rows/c_put.h"
#include "table/rows/table_admin.h"
#include "table/rows/writes.h"

namespace vorn::fs {
namespace {

// Outcomes reach the caller in batches of more than this many, and the rest with the last.
constexpr int kBatchAfter = 20;

// The outcomes of one asynchronous put or delete. Its arrays hold one slot per document and are
// made on the caller's thread before anything is submitted, so the completions, which arrive on
// flusher threads, never allocate from the caller's arena. Whoever records the last outcome
// delivers the rest and frees the state.
class Outcomes {
 public:
  Outcomes(Arena& arena, size_t total, JsonDone done, void* arg)
      : errors_(arena.NewArray<int>(total)),
        indexes_(arena.NewArray<int>(total)),
        total_(total),
        done_(done),
        arg_(arg) {}

  // The outcome of the document at `index`, exactly once per document. May free the state.
  void Record(int index, int status) {
    std::optional<Batch> batch;
    bool last = false;
    {
      const MutexLock lock(mutex_);
      errors_[recorded_] = status;
      indexes_[recorded_] = index;
      ++recorded_;
      last = recorded_ == total_;
      if (last || recorded_ - delivered_ > kBatchAfter) {
        batch = Batch{delivered_, recorded_ - delivered_};
        delivered_ = recorded_;
      }
    }
    if (batch) {
      done_(arg_, errors_.data() + batch->first, indexes_.data() + batch->first,
            static_cast<int>(batch->count));
    }
    if (last) delete this;
  }

 private:
  struct Batch {
    size_t first;
    size_t count;
  };

  Mutex mutex_;
  const std::span<int> errors_;
  const std::span<int> indexes_;
  const size_t total_;
  size_t recorded_ = 0;   // Guarded by mutex_.
  size_t delivered_ = 0;  // Guarded by mutex_.
  const JsonDone done_;
  void* const arg_;
};

// What each submitted row carries to its completion.
struct RowContext {
  int index;
  Outcomes* outcomes;
  VornCPut* put;
};

void RowDone(int status, void* arg) {
  auto* context = static_cast<RowContext*>(arg);
  Outcomes* outcomes = context->outcomes;
  const int index = context->index;
  delete context->put;
  outcomes->Record(index, status);
}

VornCPut* NewRow(Arena& arena, std::string_view key, uint8_t kind, int index, Outcomes* outcomes) {
  auto* put = new VornCPut(key, kind);
  put->preEncoded = true;
  put->failed = false;
  put->callback = RowDone;
  put->callbackArg = arena.New<RowContext>(RowContext{index, outcomes, put});
  return put;
}

// The family names of one call, looked up once each.
class FamilyNames {
 public:
  FamilyNames(Inode& table, Arena& arena) : table_(table), arena_(arena) {}

  Result<std::string_view> Of(uint32_t id) {
    if (const auto found = names_.find(id); found != names_.end()) return found->second;
    const std::optional<std::string> name = apiCommonGetFamilyName(table_, static_cast<int>(id));
    if (!name) return Status(EINVAL);
    return names_[id] = arena_.Copy(*name);
  }

 private:
  Inode& table_;
  Arena& arena_;
  std::map<uint32_t, std::string_view> names_;
};

// The row of one document, or the reason there is none.
Result<VornCPut*> DocumentRow(Inode& table, Arena& arena, JsonRecord* record, int index,
                              Outcomes* outcomes, FamilyNames& names, bool changeLog,
                              TimeAndUniq stamp) {
  if (record == nullptr) return Status(EINVAL);
  const Result<std::span<PerCFRowCol>> shares = JsonCoDec::encode(arena, table, *record);
  if (!shares.ok() || shares->empty()) {
    const int code = shares.ok() ? EINVAL : shares.code();
    std::printf("ERROR %d during encoding @ %d. Ret col = %p, cfs=%d\n", code, index,
                shares.ok() ? static_cast<const void*>(shares->data()) : nullptr,
                shares.ok() ? static_cast<int>(shares->size()) : 0);
    return Status(code);
  }
  std::unique_ptr<VornCPut> put(NewRow(arena, record->key, put_kind::kPutAsync, index, outcomes));
  put->putRequestFlag_ = changeLog;
  put->mayReorder_ = record->document->root_times().row_time.IsValid();
  put->docTime = static_cast<uint64_t>(stamp.time);
  put->docUniq = stamp.uniq;
  for (const PerCFRowCol& share : *shares) {
    VORN_ASSIGN(const std::string_view name, names.Of(share.cfId));
    put->families.addColumn(name.data(), name.size(), nullptr, 0, true,
                            static_cast<int>(share.cfId), share.rowCol.data(),
                            static_cast<uint32_t>(share.rowCol.size()));
  }
  return put.release();
}

// Hands the rows over. Each row that the buffers did not take is told the submission's code, so
// that every document's outcome comes exactly once.
int Submit(Inode& table, std::vector<ApiCommonPut*>& rows, const char* failureLine) {
  std::vector<PutFate> fates;
  const int code = apiCommonPutOrDelete(rows, table, false, false, false, &fates);
  if (code != 0) std::printf(failureLine, code);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i < fates.size() && fates[i] != PutFate::kCallers) continue;
    auto* put = static_cast<VornCPut*>(rows[i]);
    put->callback(code != 0 ? code : EINVAL, put->callbackArg);
  }
  return code;
}

}  // namespace

int jsonPut(Inode& table, Arena& arena, std::span<JsonRecord* const> records, JsonDone done,
            void* arg, bool changeLog, TimeAndUniq stamp) {
  if (records.empty() || done == nullptr) return EINVAL;
  auto* outcomes = new Outcomes(arena, records.size(), done, arg);
  FamilyNames names(table, arena);
  std::vector<ApiCommonPut*> rows;
  rows.reserve(records.size());
  std::vector<std::pair<int, int>> refused;  // Position and code; told after the submission.
  for (size_t i = 0; i < records.size(); ++i) {
    const Result<VornCPut*> row = DocumentRow(table, arena, records[i], static_cast<int>(i),
                                              outcomes, names, changeLog, stamp);
    if (row.ok()) {
      rows.push_back(*row);
    } else {
      refused.emplace_back(static_cast<int>(i), row.code());
    }
  }
  // The refusals are recorded last: until then the state cannot reach its total and go.
  const int code = rows.empty() ? 0 : Submit(table, rows, "ERROR %d during put submission\n");
  for (const auto& [index, error] : refused) outcomes->Record(index, error);
  return code;
}

int jsonDelete(Inode& table, Arena& arena, std::span<const std::string_view> ids, JsonDone done,
               void* arg) {
  if (ids.empty() || done == nullptr) {
    std::printf("ERROR: Invalid arguments for get ids=%p\n", static_cast<const void*>(ids.data()));
    return EINVAL;
  }
  auto* outcomes = new Outcomes(arena, ids.size(), done, arg);
  std::vector<ApiCommonPut*> rows;
  rows.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    rows.push_back(NewRow(arena, ids[i], put_kind::kRowDeleteAsync, static_cast<int>(i), outcomes));
  }
  return Submit(table, rows, "ERROR: %d during delete.\n");
}

int jsonDelete(Inode& table, Arena& arena, std::span<const std::string_view> ids, int** errOut) {
  if (ids.empty() || errOut == nullptr) {
    std::printf("ERROR: Invalid arguments for get ids=%p errOut=%p\n",
                static_cast<const void*>(ids.data()), static_cast<void*>(errOut));
    return EINVAL;
  }
  std::span<int> errors = arena.NewArray<int>(ids.size());
  std::vector<std::unique_ptr<VornCPut>> owned;
  std::vector<ApiCommonPut*> rows;
  for (const std::string_view id : ids) {
    owned.push_back(std::make_unique<VornCPut>(id, put_kind::kRowDelete));
    owned.back()->preEncoded = true;
    rows.push_back(owned.back().get());
  }
  // A plain delete is waited for, and the buffers give the rows back after their flush.
  const int code = apiCommonPutOrDelete(rows, table, true, true, false);
  if (code != 0) {
    std::printf("ERROR: %d during delete.\n", code);
    for (int& error : errors) error = code;
  }
  *errOut = errors.data();
  return code;
}

}  // namespace vorn::fs
