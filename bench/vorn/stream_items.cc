// Streams: an open of a cached stream, the begin and end offsets of a topic's partitions, records
// sent through a producer of the C interface, and records read back through its consumer.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/check.h"
#include "bench_stream.h"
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

// Measures the stream client: cached opens, offset lookups, producing, consuming and send-to-poll
// latency. Two streams are kept for the life of the process: one that PrepareStream fills for
// CachedOpens and Offsets, and one that ProduceStream makes on its first call for the rest, where
// runs get topics of their own from FreshTopic. ProduceTo and Consume do the timed work and return
// a rate, then a peak of memory; the samplers pick from that pair by index. Consume can also form
// a group on an empty topic before it has the records produced.
constexpr int kOpens = 1'000'000;
constexpr int kPartitions = 64;
constexpr int kTimeoutMs = 60000;
constexpr int kProducedRecords = 1'000'000;
// Used both as the default for topics made by a first send and for the topic FillAndConsume
// creates for a group. The group item runs 4 consumers, and Formed waits for one partition each,
// so the two numbers have to change together.
constexpr int kProducePartitions = 4;
const char* const kFamilies[] = {"topicMeta", "cursors", "partitionAssigns"};

// `feeds` owns the partition feeds and `handles` holds plain pointers to the same objects in the
// same order, the form the offset calls take. The feeds sit behind unique_ptr, so growth of the
// vector does not move them and the handles stay good.
struct BenchStream {
  std::string path;
  std::unique_ptr<fs::QuorelClient> client;
  std::vector<std::unique_ptr<fs::QuorelTopicFeed>> feeds;
  std::vector<fs::QuorelTopicFeed*> handles;
};

// Built empty on the first call and shared from then on. Its client is null until PrepareStream
// has run, so CachedOpens and Offsets, which dereference it, need that as their prepare step.
BenchStream& Stream() {
  static BenchStream stream;
  return stream;
}

// A running total, so a caller takes it before and after its work and reports the difference.
// Requests that anything else in the process completes in between are counted too.
int64_t RequestsSent() { return fs::clientStats.allRpcs.done.load(); }

// Writes the metadata row of a new topic of the bench stream.
void MakeTopic(const std::string& topic, int partitions) {
  // The topic is made by putting its metadata row directly, under the topic's encoded key and in
  // the family that the stream's defaults name. The call-back's result becomes the result of the
  // whole call, so a failed put stops the run here.
  BenchStream& stream = Stream();
  VORN_CHECK(fs::GetStreamInodeAndDefaults(
                 *stream.client, stream.path, true,
                 [&](fs::TopicMetaRows& rows, const fs::StreamDefaults& d) {
                   fs::QuorelTopicMetaEntry entry;
                   entry.set_topicuniq(1);
                   entry.set_updateseq(1);
                   // The feed ids run from 0 to partitions - 1, so 64 partitions get 0 to 63, the
                   // same numbers PrepareStream opens its feeds with.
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
  // Two items have this as their prepare step; the second finds the client set and uses the stream
  // as it stands, where creating the table again would meet the one already there.
  if (stream.client) return;
  fs::TableClient& tables = fs::GetVorClntFromFS(session.fs)->Attached<fs::TableClient>();
  // The last part of this path and the name given to CreateTableRPC below must agree: the table is
  // created by parent and name, but opened later by path.
  stream.path = session.directory + "/stream";
  const fs::Result<fs::VorClntFileAttr> parent = fs::GetParentFid(tables.client(), stream.path);
  VORN_CHECK(parent.ok());
  // A stream is stored as a JSON table with the stream flag set. Its column families are not part
  // of this request, so they are created one by one afterwards, before any topic row is written.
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
  // A constructor has no result to return, so its failure comes back through `err` and has to be
  // looked at before the client is used.
  VORN_CHECK(err.ok());
  MakeTopic("t", kPartitions);
  for (int i = 0; i < kPartitions; ++i) {
    // Feeds are added in partition order, so handles[i] stands for partition i.
    auto& feed = stream.feeds.emplace_back(
        std::make_unique<fs::QuorelTopicFeed>(stream.path, "t", i, false));
    feed->Normalize();
    stream.handles.push_back(feed.get());
  }
}

// The time of a cached open and its close, in nanoseconds, and the requests they sent.
std::vector<double> CachedOpens(Session&) {
  // Each open is closed before the next one, so the loop holds no more than one reference at a
  // time. The request counter is read outside the loop; the item's bar of 0 fails if even one of
  // the million opens goes to a server.
  fs::QuorelClient& client = *Stream().client;
  const int64_t before = RequestsSent();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kOpens; ++i) {
    fs::Result<fs::StreamRef> opened = client.OpenStream(Stream().path, true);
    VORN_CHECK(opened.ok());
    client.CloseStream(*std::move(opened), 0);
  }
  // Microseconds for the whole loop become nanoseconds for one pair: 500,000 us over 1,000,000
  // opens is 500,000 * 1000 / 1,000,000 = 500 ns.
  const double nanos = MicrosecondsSince(start) * 1000 / kOpens;
  return {nanos, static_cast<double>(RequestsSent() - before)};
}

// The end offsets of the topic's partitions in one call, then their begin offsets: the time and
// the requests of each.
std::vector<double> Offsets(Session&) {
  // The end figures are for the whole call, while the begin figures are divided by the number of
  // partitions. The bars follow that: 130 us bounds one end call, but 6 us bounds one partition's
  // share of the begin call.
  BenchStream& stream = Stream();
  std::vector<int64_t> offsets(kPartitions);
  int64_t before = RequestsSent();
  Clock::time_point start = Clock::now();
  VORN_CHECK(fs::EndOffsetsSync(*stream.client, stream.handles, offsets.data(), kTimeoutMs).ok());
  const double end_us = MicrosecondsSince(start);
  const auto end_requests = static_cast<double>(RequestsSent() - before);

  // The begin offsets are asked for as the offsets for time 0 in every partition, so this vector
  // needs one entry for each handle.
  const std::vector<int64_t> times(kPartitions, 0);
  std::vector<int> statuses(kPartitions);
  before = RequestsSent();
  start = Clock::now();
  VORN_CHECK(fs::OffsetsForTimes(*stream.client, stream.handles, kTimeoutMs, times.data(),
                                 offsets.data(), nullptr, statuses.data())
                 .ok());
  // For example, 320 us for the call is 5 us a partition, and 192 requests over 64 partitions are
  // 3, just at the bar.
  const double begin_us = MicrosecondsSince(start) / kPartitions;
  const auto begin_requests = static_cast<double>(RequestsSent() - before) / kPartitions;
  return {end_us, end_requests, begin_us, begin_requests};
}

}  // namespace

// The stream is created by the first call and later calls return the same path, whatever session
// they pass. Topics are created automatically with 4 partitions, which is why ProduceTo can send
// to a name that nobody has created.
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

// Only makes a name; the topic comes into being by a first send or by CreateTopic. One counter
// serves all kinds, so the names run like "produce0", "consume1", and no two calls in a process
// share a topic.
std::string FreshTopic(const std::string& stream, const char* kind) {
  static std::atomic<int> topics = 0;
  return stream + ":" + kind + std::to_string(topics.fetch_add(1));
}

// Returns records per microsecond, which is millions a second, and the peak in MiB. All threads
// share one producer and one partition handle, and both outlive every call-back because delivery
// is awaited before they are destroyed.
std::vector<double> ProduceTo(const std::string& full, int threads, int records) {
  streams_topic_partition_t partition = nullptr;
  VORN_CHECK(streams_topic_partition_create(full.c_str(), -1, &partition) == 0);
  streams_producer_t producer = nullptr;
  VORN_CHECK(streams_producer_create(nullptr, &producer) == 0);
  static const std::string value(100, 'v');
  std::atomic<int> delivered = 0;
  // It captures nothing, so it converts to the plain function pointer the C interface takes; the
  // counter reaches it through the context argument. The record is destroyed here and not by the
  // sender, which gives it up once the send succeeds.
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
      // Threads take the records in strides, so the shares add up to exactly `records` even when
      // it does not divide evenly: 10 records on 4 threads are 3, 3, 2 and 2. The wait for
      // `delivered` below depends on that sum.
      for (int i = t; i < records; i += threads) {
        streams_producer_record_t record = nullptr;
        VORN_CHECK(streams_producer_record_create(partition, nullptr, 0, value.data(),
                                                  static_cast<uint32_t>(value.size()),
                                                  &record) == 0);
        VORN_CHECK(streams_producer_send(producer, record, done, &delivered) == 0);
      }
    });
  }
  // All sends must have been made before the flush, or it could miss records that a thread has yet
  // to hand over.
  for (std::thread& sender : senders) sender.join();
  VORN_CHECK(streams_producer_flush(producer) == 0);
  while (delivered.load() < records) std::this_thread::yield();
  // The clock stops once every call-back has run, not when the last send returns. 1,000,000
  // records in 50,000 us give 20, the bar of stream-produce.
  const double per_us = records / MicrosecondsSince(start);
  const double peak = PeakMemoryMiB();
  VORN_CHECK(streams_producer_destroy(producer) == 0);
  streams_topic_partition_destroy(partition);
  return {per_us, peak};
}

namespace {

std::vector<double> Produce(const std::string& stream, int threads, int records) {
  return ProduceTo(FreshTopic(stream, "produce"), threads, records);
}

// The peak while a million records are sent, and how much higher it is for two million.
std::vector<double> ProduceMemory(Session& session) {
  // ProduceTo resets the peak when it starts and each run has a topic of its own, so the second
  // peak is measured for itself. Peaks of 150 and 160 MiB give 1.07, within the bar of 1.1.
  const double million = Produce(ProduceStream(session), 1, kProducedRecords)[1];
  const double two = Produce(ProduceStream(session), 1, 2 * kProducedRecords)[1];
  return {million, two / million};
}

// A consumer of the C calls that reads from the first offset, in the group when one is given.
streams_consumer_t MakeConsumer(const char* group) {
  // The caller destroys the consumer; the configuration is needed only to create it. Reading from
  // the earliest offset matters because a lone consumer subscribes after its records were
  // produced: starting at the end, it would see none and Consume would not finish.
  streams_config_t config = nullptr;
  VORN_CHECK(streams_config_create(&config) == 0);
  VORN_CHECK(streams_config_set(config, "auto.offset.reset", "earliest") == 0);
  if (group != nullptr) VORN_CHECK(streams_config_set(config, "group.id", group) == 0);
  streams_consumer_t consumer = nullptr;
  VORN_CHECK(streams_consumer_create(config, &consumer) == 0);
  streams_config_destroy(config);
  return consumer;
}

// One poll; whether it handed out a message. Anything but a message or nothing stops the run.
bool PollOne(streams_consumer_t consumer, uint64_t timeout_ms) {
  // A timeout counts as an empty poll. The array and the records in it belong to the caller, so
  // each record is destroyed and the array freed; with nothing handed out, the loop is skipped and
  // freeing null does nothing.
  streams_consumer_record_t* records = nullptr;
  int32_t count = 0;
  const int32_t err = streams_consumer_poll(consumer, timeout_ms, &records, &count);
  if (err != 0 && err != ETIMEDOUT)
    std::fprintf(stderr, "stream-consume: a poll failed with %d\n", err);
  VORN_CHECK(err == 0 || err == ETIMEDOUT);
  bool message = false;
  for (int32_t i = 0; i < count; ++i) {
    int32_t error = 0;
    int32_t messages = 0;
    VORN_CHECK(streams_consumer_record_get_error(records[i], &error) == 0 && error == 0);
    VORN_CHECK(streams_consumer_record_get_message_count(records[i], &messages) == 0);
    message = message || messages > 0;
    streams_consumer_record_destroy(records[i]);
  }
  std::free(records);
  return message;
}

// The partitions `consumer` holds.
uint32_t Held(streams_consumer_t consumer) {
  // Only the count is wanted, but the call hands over an array of partition handles, so each
  // handle and then the array must be released.
  streams_topic_partition_t* held = nullptr;
  uint32_t count = 0;
  VORN_CHECK(streams_consumer_get_assignment(consumer, &held, &count) == 0);
  for (uint32_t i = 0; i < count; ++i) streams_topic_partition_destroy(held[i]);
  std::free(held);
  return count;
}

// Whether every member has held one partition for two heartbeats: the group has formed, and no
// member waits for another to give a partition up, which it does only in its polls.
bool Formed(const std::vector<std::atomic<uint32_t>>& held) {
  // Any look that finds a member without exactly one partition restarts the two seconds: if the
  // last member settles at 3 s, this returns at about 5 s. It has no time limit, so with fewer
  // members than partitions, where some member must hold several, it would not return.
  constexpr auto kSteady = std::chrono::seconds(2);
  Clock::time_point since = Clock::now();
  for (;;) {
    const bool one_each =
        std::all_of(held.begin(), held.end(), [](const auto& count) { return count.load() == 1; });
    if (!one_each) since = Clock::now();
    if (Clock::now() - since >= kSteady) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// With `fill`, the order is: readers poll the empty topic until the group has formed, all of them
// stop polling, `fill` produces the records, and then the readers are let go. Without it, the
// records must already be in the topic, and the readers start at once.
std::vector<double> Consume(const std::string& full, int consumers, int records,
                            const std::function<void()>& fill) {
  static std::atomic<int> groups = 0;
  // A new name for each call keeps a run from joining the group of an earlier one. A single
  // consumer is given no group at all.
  const std::string group = "bench" + std::to_string(groups.fetch_add(1));
  std::atomic<int> read = 0;
  std::atomic<bool> started = false;
  // Sized once, since atomics cannot be moved. The counts start at zero, so Formed cannot succeed
  // before every reader has polled and stored its own.
  std::vector<std::atomic<uint32_t>> held(static_cast<size_t>(consumers));
  std::atomic<bool> formed = false;
  std::latch settled(consumers);
  std::latch filled(fill != nullptr ? 1 : 0);
  Clock::time_point first;
  Clock::time_point last;  // Written by the reader of the last record.
  std::mutex first_mutex;
  ResetPeakMemory();
  std::vector<std::thread> readers;
  for (int c = 0; c < consumers; ++c) {
    readers.emplace_back([&, c] {
      streams_consumer_t consumer = MakeConsumer(consumers > 1 ? group.c_str() : nullptr);
      const char* topics[] = {full.c_str()};
      VORN_CHECK(
          streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr) == 0);
      if (fill != nullptr) {
        // Polls of the empty topic run the group's subscription work until the group has formed.
        while (!formed.load()) {
          // Nothing has been produced yet, so a message here would mean that the topic was not
          // empty, and it would be missing from the count below.
          VORN_CHECK(!PollOne(consumer, 100));
          held[static_cast<size_t>(c)] = Held(consumer);
        }
        // Each reader reports that it has left the polling loop and then waits. Without this step
        // a reader still in its last forming poll could be handed a record of the fill and fail
        // the check above.
        settled.count_down();
        filled.wait();
      }
      // The count is shared, so a reader stops when the group as a whole has read enough, however
      // the records were split. The 100 ms limit on a poll lets a reader whose partition has run
      // dry come back and notice this.
      while (read.load(std::memory_order_relaxed) < records) {
        if (!PollOne(consumer, 100)) continue;
        // The first test spares later records the lock; the second, under the lock, lets just one
        // reader set `first`. The clock thus starts with the first message received, leaving out
        // subscribing and the wait for it.
        if (!started.load(std::memory_order_relaxed)) {
          const std::lock_guard lock(first_mutex);
          if (!started.load()) {
            first = Clock::now();
            started = true;
          }
        }
        // fetch_add gives the count before the addition, so of 1,000,000 records only the reader
        // that gets 999,999 writes `last`, and no lock is needed. Each poll with a message adds
        // one, so the total is right as long as a poll hands out a single message.
        if (read.fetch_add(1, std::memory_order_relaxed) + 1 == records) last = Clock::now();
      }
      VORN_CHECK(streams_consumer_destroy(consumer) == 0);
    });
  }
  // The readers are waited for without a turn of this thread's own, which would take a
  // processor from them.
  if (fill != nullptr) {
    // Storing the result is what ends the readers' forming loops. The fill must wait for `settled`
    // after it, as a reader may still be inside a poll at this moment.
    formed = Formed(held);
    settled.wait();
    fill();
    filled.count_down();
  }
  // The joins also make `first` and `last`, written by the readers, fit to be read here without a
  // lock.
  for (std::thread& reader : readers) reader.join();
  const double us = std::chrono::duration<double, std::micro>(last - first).count();
  return {records / us, PeakMemoryMiB()};
}

namespace {

// A group shares a topic's partitions only once heartbeats have moved them from its first member,
// a second or two during which that member reads alone: so a group forms on the topic first, and
// the records come after, for what is timed to be the group's reading.
std::vector<double> FillAndConsume(Session& session, int consumers, int records) {
  const std::string full = FreshTopic(ProduceStream(session), "consume");
  // A lone consumer has no group to wait for, so its topic is filled first, the first send
  // creating it.
  if (consumers == 1) {
    ProduceTo(full, 1, records);
    return Consume(full, consumers, records);
  }
  fs::Status err;
  const std::unique_ptr<fs::QuorelAdmin> admin =
      fs::QuorelAdmin::GetAdmin(nullptr, fs::IdentitySource(), &err);
  VORN_CHECK(admin != nullptr);
  // The group has to hold partitions before any record is sent, so the topic cannot be left to a
  // first send and is created outright.
  VORN_CHECK(admin->CreateTopic(full, kProducePartitions, fs::CreateTime).ok());
  // The call-back may capture by reference because Consume runs it on this thread before
  // returning.
  return Consume(full, consumers, records, [&] { ProduceTo(full, 1, records); });
}

// One record sent alone and flushed while a consumer waits in a poll, 1,000 times: the median time
// from the send to the poll's return, in microseconds.
std::vector<double> Latency(Session& session) {
  constexpr int kSends = 1000;
  const std::string full = FreshTopic(ProduceStream(session), "latency");
  streams_topic_partition_t partition = nullptr;
  // Every record goes to partition 0, so the one poll waiting is always for the partition being
  // written.
  VORN_CHECK(streams_topic_partition_create(full.c_str(), 0, &partition) == 0);
  streams_producer_t producer = nullptr;
  VORN_CHECK(streams_producer_create(nullptr, &producer) == 0);
  const streams_producer_cb done = [](int32_t err, streams_producer_record_t record, int32_t,
                                      int64_t, void*) {
    VORN_CHECK(err == 0);
    streams_producer_record_destroy(record);
  };
  static const std::string value(100, 'v');
  const auto send = [&] {
    streams_producer_record_t record = nullptr;
    VORN_CHECK(streams_producer_record_create(partition, nullptr, 0, value.data(),
                                              static_cast<uint32_t>(value.size()), &record) == 0);
    VORN_CHECK(streams_producer_send(producer, record, done, nullptr) == 0);
    VORN_CHECK(streams_producer_flush(producer) == 0);
  };
  send();  // Makes the topic.
  streams_consumer_t consumer = MakeConsumer(nullptr);
  const char* topics[] = {full.c_str()};
  VORN_CHECK(streams_consumer_subscribe_topics(consumer, topics, 1, nullptr, nullptr, nullptr) ==
             0);
  // Takes the record that made the topic. Left there, it would end the first timed poll before
  // anything was sent.
  while (!PollOne(consumer, 1000)) {
  }
  std::vector<double> times;
  std::atomic<bool> polling = false;
  std::atomic<int64_t> sent_ns = 0;
  for (int i = 0; i < kSends; ++i) {
    // `times` needs no lock and the consumer is never used by two threads at once, because each
    // turn's reader is joined before the next begins. `polling` is set just before the poll, not
    // inside it, hence the short sleep that follows the spin.
    std::thread reader([&] {
      polling = true;
      while (!PollOne(consumer, 10000)) {
      }
      const auto now = Clock::now().time_since_epoch();
      times.push_back(
          static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() -
                              sent_ns.load()) /
          1000);
    });
    while (!polling.load()) std::this_thread::yield();
    // Lets the poll reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Stored before the send, so the reader finds this turn's time when its poll returns. Both
    // ends use the same clock; a difference of 7,500 ns is kept as 7.5 us.
    sent_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                  .count();
    send();
    reader.join();
    polling = false;
  }
  VORN_CHECK(streams_consumer_destroy(consumer) == 0);
  VORN_CHECK(streams_producer_destroy(producer) == 0);
  streams_topic_partition_destroy(partition);
  // Of 1,000 sorted times this takes index 500, the upper of the two middle ones, so a few slow
  // turns hardly move the figure.
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2]};
}

// The peak while a million records are read, and how much higher it is for two million.
std::vector<double> ConsumeMemory(Session& session) {
  // The records are produced before Consume resets the peak, so the figure is taken over the
  // reading and not over the producing.
  const double million = FillAndConsume(session, 1, kProducedRecords)[1];
  const double two = FillAndConsume(session, 1, 2 * kProducedRecords)[1];
  return {million, two / million};
}

}  // namespace

// A sampler's values carry no names, so each must return them in the order of its item's figures:
// Offsets returns end time, end requests, begin time, begin requests, just as they are listed.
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
      {.name = "stream-consume",
       .work = "1,000,000 records of 100 bytes read from a topic of 4 partitions by one consumer "
               "of the C calls without a group, one poll at a time",
       .figures = {{"records", Scale::kRate, Bar{.value = 40}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample =
           [](Session& session) {
             return std::vector<double>{FillAndConsume(session, 1, kProducedRecords)[0]};
           }},
      {.name = "stream-consume-group",
       .work = "the same read by a group of 4 consumers on 4 threads",
       .figures = {{"records", Scale::kRate, Bar{.value = 80}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample =
           [](Session& session) {
             // Four consumers for four partitions, the one-to-one split that Formed waits for.
             return std::vector<double>{FillAndConsume(session, 4, kProducedRecords)[0]};
           }},
      {.name = "stream-latency",
       .work = "one record sent alone and flushed while a consumer waits in a poll, 1,000 times: "
               "the median from the send to the poll's return",
       .figures = {{"send-to-poll", Scale::kLatency, Bar{.value = 8, .at_most = true}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample = Latency},
      {.name = "stream-consume-memory",
       .work = "the peak resident size of a consumer that drains 1,000,000 records, and of one "
               "that drains twice as many",
       .figures = {{"peak-memory", Scale::kMemory, Bar{.value = 160, .at_most = true}},
                   {"twice", Scale::kRelative, Bar{.value = 1.1, .at_most = true}}},
       .prepare = [](Session& session) { ProduceStream(session); },
       .sample = ConsumeMemory},
  };
}

}  // namespace vorn::bench
