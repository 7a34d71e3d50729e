#include "table/json/json_fixture.h"

#include <chrono>

#include "table/core/table_client.h"
#include "table/core/table_opener.h"
#include "table/rows/table_admin.h"

namespace vorn::test {

void Outcomes::Done(void* arg, int* errors, int* indexes, int count) {
  auto* self = static_cast<Outcomes*>(arg);
  const std::lock_guard lock(self->mutex_);
  self->batches_.push_back(count);
  // errors[i] belongs to the document at position indexes[i]. Codes are appended, so a document
  // reported twice shows two entries instead of hiding the first.
  for (int i = 0; i < count; ++i) self->by_index_[indexes[i]].push_back(errors[i]);
  self->count_ += static_cast<size_t>(count);
  self->changed_.notify_all();
}

bool Outcomes::WaitFor(size_t n) {
  std::unique_lock lock(mutex_);
  // The count is checked before the first wait, so outcomes that came earlier are not missed.
  return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= n; });
}

std::vector<int> Outcomes::batches() const {
  const std::lock_guard lock(mutex_);
  return batches_;
}

std::map<int, std::vector<int>> Outcomes::byIndex() const {
  const std::lock_guard lock(mutex_);
  return by_index_;
}

fs::Inode& JsonTest::Open(std::vector<std::pair<std::string, std::string>> families,
                          std::vector<std::string> splitKeys) {
  standin::NewTable how = {.split_keys = std::move(splitKeys), .json = true};
  // The names and paths are parallel lists: entry i of one belongs to entry i of the other.
  for (auto& [name, path] : families) {
    how.families.push_back(name);
    how.json_paths.push_back(path);
  }
  fid_ = cluster_.tables().MakeTable("/j", how);
  fs::Result<fs::InodeRef> opened = client().Attached<fs::TableClient>().opener().OpenTable("/j");
  EXPECT_OK(opened.status());
  table_ = *std::move(opened);
  return *table_;
}

fs::JsonRecord* JsonTest::Doc(std::string_view key,
                              std::vector<std::pair<std::string, std::string>> fields) {
  fs::JsonRecord* record = fs::JsonRecord::New(arena_, key);
  for (const auto& [path, value] : fields) {
    // The copies in the arena outlive the fields argument, which ends with this call.
    EXPECT_OK(record->setString(arena_.Copy(path), arena_.Copy(value)));
  }
  return record;
}

int JsonTest::PutAll(std::vector<fs::JsonRecord*> records, Outcomes& outcomes) {
  const int code = fs::jsonPut(*table_, arena_, records, Outcomes::Done, &outcomes, false, {});
  (void)fs::apiCommonFlushPuts(*table_);
  // Waits even if jsonPut returned an error, since documents that could not be submitted are
  // reported through the callback too. The outcomes object must not go away before that.
  EXPECT_TRUE(outcomes.WaitFor(records.size()));
  return code;
}

fs::JsonRecord* JsonTest::Get(std::string_view id, std::vector<std::string_view> fields) {
  const std::string_view ids[] = {id};
  int* errors = nullptr;
  fs::JsonRecord* records[1] = {nullptr};
  EXPECT_EQ(fs::jsonGet(*table_, arena_, ids, fields, &errors, records, false), 0);
  EXPECT_EQ(errors[0], 0);
  return records[0];
}

std::string JsonTest::Field(fs::JsonRecord* record, std::string_view path) {
  if (record == nullptr) return "<no document>";
  const fs::Result<std::string_view> value = record->getString(path);
  return value.ok() ? std::string(*value) : "<absent>";
}

}  // namespace vorn::test
