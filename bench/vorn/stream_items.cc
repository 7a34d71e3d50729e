// Streams: an open of a cached stream, the begin and end offsets of a topic's partitions, and
// records sent through a producer of the C interface.

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "file/names/parent_fid.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelcommon.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/partition_offsets.h"
#include "streams/core/quorel_admin.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/family_admin.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "vorn/hdfs_host.h"
#include "vorn/streams.h"

namespace vorn::bench {
namespace {

constexpr int kOpens = 1'000'000;
constexpr int kPartitions = 64;
constexpr int kTimeoutMs = 60000;
constexpr int kProducedRecords = 1'000'000;
constexpr int kProducePartitions = 4;
const char* const kFamilies[] = {"topicMeta", "cursors", "partitionAssigns"};

struct BenchStream {
  std::string path;
  std::unique_ptr<fs::QuorelClient> client;
  std::vector<std::unique_ptr<fs::QuorelTopicFeed>> feeds;
  std::vector<fs::QuorelTopicFeed*> handles;
};

BenchStream& Stream() {
  static BenchStream stream;
  return stream;
}

int64_t RequestsSent() { return fs::clientStats.allRpcs.done.load(); }

// Writes the metadata row of a new topic of the bench stream.
void MakeTopic(const std::string& topic, int partitions) {
  BenchStream& stream = Stream();
  VORN_CHECK(fs::GetStreamInodeAndDefaults(
                 *stream.client, stream.path, true,
                 [&](fs::TopicMetaRows& rows, const fs::StreamDefaults& d) {
                   fs::QuorelTopicMetaEntry entry;
                   entry.set_topicuniq(1);
                   entry.set_updateseq(1);
                   for (int i = 0; i < partitions; ++i) entry.add_feedids(i);
                   bool written = false;
                   return rows.CheckAndPutTopicEntry(fs::QuorelKeyFormat::EncodeTopicMetaKey(topic),
                                                     d.topic_meta_family, nullptr, entry, &written);
                 })
                 .ok());
}

// A stream of the session's directory with one topic of 64 partitions, opened into the client's
// cache.
void PrepareStream(Session& session) {
  BenchStream& stream = Stream();
  if (stream.client) return;
  fs::TableClient& tables = fs::GetVorClntFromFS(session.fs)->Attached<fs::TableClient>();
  stream.path = session.directory + "/stream";
  const fs::Result<fs::VorClntFileAttr> parent = fs::GetParentFid(tables.client(), stream.path);
  VORN_CHECK(parent.ok());
  fs::TableAttr attr;
  attr.set_isjson(true);
  attr.set_isstream(true);
  const fs::Result<fs::Fid> made = tables.creator().CreateTableRPC(
      {.name = "stream", .parent = parent->fid, .mode = 0755, .attr = &attr});
  VORN_CHECK(made.ok());
  for (const char* family : kFamilies) {
    fs::ColumnFamilyAttr family_attr;
    family_attr.set_jsonpath(family);
    VORN_CHECK(tables.families().CreateColumnFamily(*made, family, family_attr).ok());
  }
  fs::Status err;
  stream.client = std::make_unique<fs::QuorelClient>(nullptr, fs::QuorelMagic::kAdmin,
                                                     fs::IdentitySource(), &err);
  VORN_CHECK(err.ok());
  MakeTopic("t", kPartitions);
  for (int i = 0; i < kPartitions; ++i) {
    auto& feed = stream.feeds.emplace_back(
        std::make_unique<fs::QuorelTopicFeed>(stream.path, "t", i, false));
    feed->Normalize();
    stream.handles.push_back(feed.get());
  }
}

// The time of a cached open and its close, in nanoseconds, and the requests they sent.
std::vector<double> CachedOpens(Session&) {
  fs::QuorelClient& client = *Stream().client;
  const int64_t before = RequestsSent();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kOpens; ++i) {
    fs::Result<fs::StreamRef> opened = client.OpenStream(Stream().path, true);
    VORN_CHECK(opened.ok());
    client.CloseStream(*std::move(opened), 0);
  }
  const double nanos = MicrosecondsSince(start) * 1000 / kOpens;
  return {nanos, static_cast<double>(RequestsSent() - before)};
}

// The end offsets of the topic's partitions in one call, then their begin offsets: the time and
// the requests of each.
std::vector<double> Offsets(Session&) {
  BenchStream& stream = Stream();
  std::vector<int64_t> offsets(kPartitions);
  int64_t before = RequestsSent();
  Clock::time_point start = Clock::now();
  VORN_CHECK(fs::EndOffsetsSync(*stream.client, stream.handles, offsets.data(), kTimeoutMs).ok());
  const double end_us = MicrosecondsSince(start);
  const auto end_requests = static_cast<double>(RequestsSent() - before);

  const std::vector<int64_t> times(kPartitions, 0);
  std::vector<int> statuses(kPartitions);
  before = RequestsSent();
  start = Clock::now();
  VORN_CHECK(fs::OffsetsForTimes(*stream.client, stream.handles, kTimeoutMs, times.data(),
                                 offsets.data(), nullptr, statuses.data())
                 .ok());
  const double begin_us = MicrosecondsSince(start) / kPartitions;
  const auto begin_requests = static_cast<double>(RequestsSent() - before) / kPartitions;
  return {end_us, end_requests, begin_us, begin_requests};
}

// A stream of the session's directory whose topics are made, of 4 partitions, by the producer that
// writes to them.
const std::string& ProduceStream(Session& session) {
  static const std::string path = [&] {
    const std::string made = session.directory + "/produce";
    fs::Status err;
    const std::unique_ptr<fs::QuorelAdmin> admin =
        fs::QuorelAdmin::GetAdmin(nullptr, fs::IdentitySource(), &err);
    VORN_CHECK(admin != nullptr);
    fs::QuorelStreamDescriptor descriptor;
    descriptor.mutable_quorelattr()->set_autocreatetopics(true);
    descriptor.mutable_quorelattr()->set_defaultpartitions(kProducePartitions);
    VORN_CHECK(admin->CreateStream(made, &descriptor).ok());
    return made;
  }();
  return path;
}

// Records of 100 bytes without a key, each destroyed in its call-back, sent from `threads`
// threads by one producer of the default settings to a fresh topic of 4 partitions; records
// delivered per microsecond, and the peak resident size.
std::vector<double> Produce(const std::string& stream, int threads, int records) {
  static std::atomic<int> topics = 0;
  // The stream makes the topic, of its default count, at the first record.
  const std::string full = stream + ":produce" + std::to_string(topics.fetch_add(1));
  streams_topic_partition_t partition = nullptr;
  VORN_CHECK(streams_topic_partition_create(full.c_str(), -1, &partition) == 0);
  streams_producer_t producer = nullptr;
  VORN_CHECK(streams_producer_create(nullptr, &producer) == 0);
  static const std::string value(100, 'v');
  std::atomic<int> delivered = 0;
  const streams_producer_cb done = [](int32_t err, streams_producer_record_t record, int32_t,
                                      int64_t, void* context) {
    if (err != 0) std::fprintf(stderr, "stream-produce: a record failed with %d\n", err);
    VORN_CHECK(err == 0);
    streams_producer_record_destroy(record);
    static_cast<std::atomic<int>*>(context)->fetch_add(1, std::memory_order_relaxed);
  };
  ResetPeakMemory();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < records; i += threads) {
        streams_producer_record_t record = nullptr;
        VORN_CHECK(streams_producer_record_create(partition, nullptr, 0, value.data(),
                                                  static_cast<uint32_t>(value.size()),
                                                  &record) == 0);
        VORN_CHECK(streams_producer_send(producer, record, done, &delivered) == 0);
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  VORN_CHECK(streams_producer_flush(producer) == 0);
  while (delivered.load() < records) std::this_thread::yield();
  const double per_us = records / MicrosecondsSince(start);
  const double peak = PeakMemoryMiB();
  VORN_CHECK(streams_producer_destroy(producer) == 0);
  streams_topic_partition_destroy(partition);
  return {per_us, peak};
}

// The peak while a million records are sent, and how much higher it is for two million.
std::vector<double> ProduceMemory(Session& session) {
  const double million = Produce(ProduceStream(session), 1, kProducedRecords)[1];
  const double two = Produce(ProduceStream(session), 1, 2 * kProducedRecords)[1];
  return {million, two / million};
}

}  // namespace

std::vector<Item> StreamItems() {
  return {
      {.name = "stream-open",
       .work = "OpenStream and CloseStream of a cached stream",
       .figures = {{"open-ns", Scale::kCount, Bar{.value = 1000, .at_most = true}},
                   {"requests", Scale::kCount, Bar{.value = 0, .at_most = true}}},
       .prepare = PrepareStream,
       .sample = CachedOpens},
      {.name = "stream-offsets",
       .work = "end, then begin offsets of the 64 partitions of one topic, in one call each",
       .figures = {{"end-call", Scale::kLatency, Bar{.value = 130, .at_most = true}},
                   {"end-requests", Scale::kCount, Bar{.value = 65, .at_most = true}},
                   {"begin-partition", Scale::kLatency, Bar{.value = 6, .at_most = true}},
                   {"begin-requests", Scale::kCount, Bar{.value = 3, .at_most = true}}},
       .prepare = PrepareStream,
       .sample = Offsets},
      {.name = "stream-produce",
       .work = "1,000,000 records of 100 bytes from one thread to a topic of 4 partitions, "
               "each destroyed in its call-back",
       .figures = {{"records", Scale::kRate, Bar{.value = 20}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample =
           [](Session& session) {
             return std::vector<double>{Produce(ProduceStream(session), 1, kProducedRecords)[0]};
           }},
      {.name = "stream-produce-8",
       .work = "the same from eight threads of one producer",
       .figures = {{"records", Scale::kRate, Bar{.value = 40}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample =
           [](Session& session) {
             return std::vector<double>{Produce(ProduceStream(session), 8, kProducedRecords)[0]};
           }},
      {.name = "stream-produce-memory",
       .work = "the peak resident size of stream-produce, and for twice the records",
       .figures = {{"peak-memory", Scale::kMemory, Bar{.value = 192, .at_most = true}},
                   {"twice", Scale::kRelative, Bar{.value = 1.1, .at_most = true}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample = ProduceMemory},
  };
}

}  // namespace vorn::bench
