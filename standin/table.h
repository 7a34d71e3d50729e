#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vorn::standin {

// Records in the order of their `id`, for any thread. Readers get copies. A function that is handed
// in runs under the table's lock, and so must not use the same table.
template <typename Record>
class Table {
 public:
  using Id = decltype(Record::id);
  using Filter = std::function<bool(const Record&)>;

  // Adds the record, or replaces the one with its id.
  void Put(Record record) {
    std::unique_lock lock(mutex_);
    const Id id = record.id;
    records_.insert_or_assign(id, std::move(record));
  }

  std::optional<Record> Find(const Id& id) const {
    std::shared_lock lock(mutex_);
    const auto found = records_.find(id);
    if (found == records_.end()) return std::nullopt;
    return found->second;
  }

  std::optional<Record> FindIf(const Filter& wanted) const {
    std::shared_lock lock(mutex_);
    for (const auto& [id, record] : records_) {
      if (wanted(record)) return record;
    }
    return std::nullopt;
  }

  // The wanted records; all of them without a filter.
  std::vector<Record> List(const Filter& wanted = nullptr) const {
    std::shared_lock lock(mutex_);
    std::vector<Record> records;
    for (const auto& [id, record] : records_) {
      if (!wanted || wanted(record)) records.push_back(record);
    }
    return records;
  }

  // Changes a record in place, except for its id. False when there is none.
  bool Update(const Id& id, const std::function<void(Record&)>& change) {
    std::unique_lock lock(mutex_);
    const auto found = records_.find(id);
    if (found == records_.end()) return false;
    change(found->second);
    return true;
  }

  bool Erase(const Id& id) {
    std::unique_lock lock(mutex_);
    return records_.erase(id) != 0;
  }

  void EraseIf(const Filter& unwanted) {
    std::unique_lock lock(mutex_);
    std::erase_if(records_, [&](const auto& entry) { return unwanted(entry.second); });
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<Id, Record> records_;  // Guarded by mutex_.
};

}  // namespace vorn::standin
