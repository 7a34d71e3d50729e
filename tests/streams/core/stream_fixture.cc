#include "stream_fixture.h"

#include <condition_variable>
#include <mutex>

#include "base/arena.h"
#include "file/io/write/write_queue.h"
#include "streams/core/quorel_key_format.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"

namespace vorn::test {

namespace {
const std::vector<std::string> kFamilies = {"topicMeta", "cursors", "partitionAssigns"};
}  // namespace

// One job per flusher, each waiting until all have started, can all run only when no earlier job
// holds a flusher.
void DrainWriteQueue() {
  fs::WriteQueue& queue = fs::WriteQueue::Get();
  const int flushers = queue.threads();
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::vector<std::shared_ptr<const fs::AsyncReqBuffer>> jobs;
  for (int i = 0; i < flushers; ++i) {
    jobs.push_back(queue.ScheduleAsyncRequest([&] {
      std::unique_lock lock(mutex);
      // With 3 flushers the first two jobs count 1 and 2 and sleep; the third counts 3, wakes them
      // and finds its own condition already true.
      if (++started == flushers) all_started.notify_all();
      all_started.wait(lock, [&] { return started == flushers; });
    }));
  }
  // The jobs use the mutex, the condition and the counter by reference, so these locals must
  // outlive the last job.
  for (const auto& job : jobs) job->WaitOnCompletion();
}

StreamTest::StreamTest(std::vector<std::string> split_keys, standin::ClusterOptions options)
    : ClusterTest(std::move(options)) {
  files().MakeDirectory("/apps");
  stream_fid_ = MakeStream("/apps/s1", std::move(split_keys));
}

fs::Fid StreamTest::MakeStream(const std::string& path, std::vector<std::string> split_keys) {
  // The same list serves as family names and JSON paths, so each family holds the document field
  // of its own name.
  return cluster_.tables().MakeTable(path, {.split_keys = std::move(split_keys),
                                            .json = true,
                                            .stream = true,
                                            .families = kFamilies,
                                            .json_paths = kFamilies});
}

void StreamTest::RemoveStream(const std::string& path) {
  // The table is dropped by its fid, which is found through the path, so this lookup has to come
  // before the path is removed.
  const std::optional<fs::Fid> fid = files().Find(path);
  if (fid) cluster_.tables().Drop(*fid);
  files().Remove(path);
}

namespace {
fs::QuorelClient& Made(std::unique_ptr<fs::QuorelClient>& client) {
  if (!client) {
    fs::Status err;
    client = std::make_unique<fs::QuorelClient>(nullptr, fs::QuorelMagic::kAdmin,
                                                fs::IdentitySource(), &err);
    // A failed start marks the test as failed but does not stop it; the client is still returned.
    EXPECT_OK(err);
  }
  return *client;
}
}  // namespace

fs::QuorelClient& StreamTest::streams() { return Made(streams_); }
fs::QuorelClient& StreamTest::writer() { return Made(writer_); }

void StreamTest::MakeTopic(const std::string& topic, int partitions, int32_t uniq, bool deleted) {
  ASSERT_OK(fs::GetStreamInodeAndDefaults(
      writer(), "/apps/s1", false, [&](fs::TopicMetaRows& rows, const fs::StreamDefaults& d) {
        fs::QuorelTopicMetaEntry entry;
        entry.set_topicuniq(uniq);
        entry.set_isdeleted(deleted);
        entry.set_timestamptype(fs::CreateTime);
        for (int i = 0; i < partitions; ++i) entry.add_feedids(i);
        const std::string key = fs::QuorelKeyFormat::EncodeTopicMetaKey(topic);
        return rows.ChangeTopicRow(key, d.topic_meta_family,
                                   [&](const fs::QuorelTopicMetaEntry*,
                                       fs::QuorelTopicMetaEntry& next) -> fs::Result<bool> {
                                     // `next` arrives with the update sequence that ChangeTopicRow
                                     // works from. Replacing the whole entry would reset it to 0,
                                     // so it is carried over the assignment.
                                     const int64_t kept = next.updateseq();
                                     next = entry;
                                     next.set_updateseq(kept);
                                     return true;
                                   });
      }));
}

void StreamTest::PlantDocument(std::string_view key,
                               const std::function<void(fs::JsonRecord&, fs::Arena&)>& fill) {
  ASSERT_OK(fs::GetStreamInodeAndDefaults(
      streams(), "/apps/s1", true, [&](fs::TopicMetaRows& rows, const fs::StreamDefaults&) {
        fs::Arena arena;
        // The record lives in the arena, which has to last until the put below has returned.
        fs::JsonRecord* record = fs::JsonRecord::New(arena, key);
        record->EnsureDocument();
        fill(*record, arena);
        fs::JsonRecord* const records[] = {record};
        int* errors = nullptr;
        bool* held = nullptr;
        const int put = fs::jsonCheckAndPut(rows.stream().inode(), arena, nullptr, records, &errors,
                                            &held, false);
        // One record is sent, so a returned error array has its outcome at index 0; without an
        // array the call's own result counts.
        return fs::Status(errors != nullptr ? errors[0] : put);
      }));
}

}  // namespace vorn::test
