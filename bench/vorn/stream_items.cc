// Streams: an open of a cached stream, and the begin and end offsets of a topic's partitions.

#include <memory>
#include <string>
#include <vector>

#include "base/check.h"
#include "client/client_stats.h"
#include "client/vor_client.h"
#include "file/names/parent_fid.h"
#include "items.h"
#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/partition_offsets.h"
#include "streams/core/quorel_client.h"
#include "streams/core/quorel_key_format.h"
#include "streams/core/quorel_topic_feed.h"
#include "streams/core/topic_meta_rows.h"
#include "table/core/family_admin.h"
#include "table/core/table_client.h"
#include "table/core/table_creator.h"
#include "vorn/hdfs_host.h"

namespace vorn::bench {
namespace {

constexpr int kOpens = 1'000'000;
constexpr int kPartitions = 64;
constexpr int kTimeoutMs = 60000;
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
  VORN_CHECK(fs::GetStreamInodeAndDefaults(
                 *stream.client, stream.path, true,
                 [](fs::TopicMetaRows& rows, const fs::StreamDefaults& d) {
                   fs::QuorelTopicMetaEntry entry;
                   entry.set_topicuniq(1);
                   entry.set_updateseq(1);
                   for (int i = 0; i < kPartitions; ++i) entry.add_feedids(i);
                   bool written = false;
                   return rows.CheckAndPutTopicEntry(fs::QuorelKeyFormat::EncodeTopicMetaKey("t"),
                                                     d.topic_meta_family, nullptr, entry, &written);
                 })
                 .ok());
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
  };
}

}  // namespace vorn::bench
