// Several threads produce records to the partitions of two topics through the stream C interface,
// by explicit partition, by key and stickily, through an idempotent producer and through one that
// is not, while a group of consumers reads them: members join, leave with a final commit and come
// back, committing as they go, so that the group rebalances all along. Meanwhile the stand-in
// disturbs the requests of the file, table and streams services and splits, merges and moves the
// stream's tablets.
//
// Each record's value names it, so that every message read is checked against what was sent:
// - every record whose call-back reported success is read, at the partition and offset the
//   call-back gave, with its bytes; every call-back comes exactly once;
// - each member reads a partition it was given in offset order, without a gap, beginning at an
//   offset that a commit carried (or at the first one), and never where a later commit, stored
//   before the partition was given to it, had moved the cursor on from;
// - a record of the idempotent producer is stored once; those of the other producer are stored
//   again only as whole puts sent again after a lost reply, in runs no more than those replies
//   allow;
// - a keyed record goes to the partition of its key, an explicit one to its own; nothing hangs.
//
// VORN_ENDURANCE_SEED picks the seed (1 by default) and VORN_ENDURANCE_SECONDS how long each
// variant produces (3 seconds by default), before the group reads the rest undisturbed.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/format.h"
#include "endurance/passing_time.h"
#include "endurance/run_settings.h"
#include "endurance/watchdog.h"
#include "proto/common.pb.h"
#include "standin/disturbances.h"
#include "streams/core/quorel_config.h"
#include "streams/core/stream_fixture.h"
#include "support/tablet_changes.h"
#include "vorn/streams.h"

namespace vorn::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Topic {
  const char* name;  // In full.
  int32_t partitions;
};
constexpr std::array<Topic, 2> kTopics = {{{"/apps/s1:a", 4}, {"/apps/s1:b", 3}}};

constexpr int kProducerThreads = 4;  // Even ones send through the idempotent producer.
constexpr int kMembers = 3;          // Places in the group, each filled by one consumer at a time.
constexpr int kKeys = 16;            // Per topic.
constexpr uint64_t kDisturbOneIn = 16;
constexpr auto kDrainPatience = std::chrono::seconds(90);  // For the group to read what is left.
constexpr auto kGrace = std::chrono::seconds(150);  // Beyond the run, before it counts as a hang.

struct Variant {
  const char* name;
  bool secure;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

enum class Choice : char { kExplicit = 'e', kKeyed = 'k', kSticky = 's' };

// One record sent, and what its call-back said. Kept until the end of the run.
struct Sent {
  int thread = 0;
  uint64_t number = 0;
  size_t topic = 0;
  Choice choice = Choice::kSticky;
  int32_t asked = -1;  // The partition, when explicit.
  std::string key;
  std::string value;
  std::atomic<int> calls = 0;
  int32_t err = -1;
  int32_t partition = -1;
  int64_t offset = -1;
};

// A partition, as (topic index, partition id).
using Partition = std::pair<size_t, int32_t>;

// A handle that a call has taken may name its topic with the cluster's path before the stream's.
size_t TopicIndex(const char* full_name) {
  for (size_t t = 0; t < kTopics.size(); ++t) {
    if (std::string_view(full_name).ends_with(kTopics[t].name)) return t;
  }
  return kTopics.size();
}

std::string Name(const Partition& partition) {
  return fs::StrFormat("%s %d", kTopics[partition.first].name, partition.second);
}

std::optional<Partition> PartitionOf(streams_topic_partition_t handle) {
  const char* name = nullptr;
  int32_t id = -1;
  if (streams_topic_partition_get_topic_name(handle, &name) != 0 ||
      streams_topic_partition_get_partition_id(handle, &id) != 0) {
    return std::nullopt;
  }
  const size_t topic = TopicIndex(name);
  if (topic == kTopics.size() || id < 0 || id >= kTopics[topic].partitions) return std::nullopt;
  return Partition{topic, id};
}

// What the group has read and committed, against what was sent. Any thread.
class Model {
 private:
  static constexpr uint64_t kNever = UINT64_MAX;

  // Times are ticks of the model, each event its own.
  struct Commit {
    int64_t offset = 0;
    uint64_t begun = 0;  // 0 when unknown.
    uint64_t ended = kNever;
    bool stored = false;
    int member = 0;  // Who made it, when the caller did.
    char how = 'c';  // Sync, async, or of the consumer's own.
  };

  // Where a member began to read a partition.
  struct Start {
    int member;
    Partition partition;
    int64_t offset;
    uint64_t given;
    uint64_t read;
  };

 public:
  // A member's hold on one partition, from the call-back that gave it to the one that took it.
  struct Session {
    uint64_t given = 0;           // When.
    std::optional<int64_t> last;  // The last offset read.
  };

  // One consumer, from its making to its destruction.
  struct Member {
    Model* model = nullptr;
    int index = 0;
    bool auto_commit = false;
    std::map<Partition, Session> sessions;  // Guarded by the model's mutex.
  };

  Member& NewMember(bool auto_commit) {
    std::lock_guard lock(mutex_);
    Member& member = members_.emplace_back();
    member.model = this;
    member.index = static_cast<int>(members_.size());
    member.auto_commit = auto_commit;
    return member;
  }

  // A partition given again while held stays held as it was.
  void Given(Member& member, const Partition& partition) {
    std::lock_guard lock(mutex_);
    ++given_;
    const auto [session, fresh] = member.sessions.try_emplace(partition, Session{++tick_, {}});
    holders_[partition] +=
        fs::StrFormat(" +%d@%u%s", member.index, fresh ? tick_ : ++tick_, fresh ? "" : "(held)");
    // A member with auto-commit commits the start it finds even when it reads nothing, and its
    // close overtakes the report: the cursor as it stood when the member was given the
    // partition may be stored again, after a commit made meanwhile by a member that no longer
    // held the partition without knowing it.
    if (fresh && member.auto_commit) {
      for (const int64_t offset : CurrentCursors(partition)) {
        reached_[partition].try_emplace(offset, tick_);
      }
    }
  }

  void Taken(Member& member, const Partition& partition) {
    std::lock_guard lock(mutex_);
    End(member, partition);
  }

  // The consumer is gone, and with it what it held.
  void Left(Member& member) {
    std::lock_guard lock(mutex_);
    while (!member.sessions.empty()) End(member, member.sessions.begin()->first);
  }

  // A commit of `offset` for the partition that the caller makes; Committed tells its outcome.
  void Committing(const Partition& partition, int64_t offset, const Member& member, bool sync) {
    std::lock_guard lock(mutex_);
    commits_[partition].push_back({offset, ++tick_, kNever, false, member.index, sync ? 's' : 'a'});
  }

  // The outcome of a commit of `offset` for the partition: one the caller made, or one of the
  // consumer's own, which began at a time unknown.
  void Committed(const Partition& partition, int64_t offset, int err) {
    std::lock_guard lock(mutex_);
    std::vector<Commit>& commits = commits_[partition];
    const auto made = std::ranges::find_if(commits, [offset](const Commit& commit) {
      return commit.offset == offset && commit.ended == kNever;
    });
    Commit& commit = made != commits.end() ? *made : commits.emplace_back(Commit{offset, 0});
    commit.ended = ++tick_;
    commit.stored = err == 0;
    if (err == 0) {
      ++stored_commits_;
    } else {
      ++failures_[fs::StrFormat("commit %d", err)];
    }
  }

  void FailedOpenly(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++failures_[what];
  }

  // One message a poll handed out.
  void Read(Member& member, const Partition& partition, int64_t offset, const std::string& value) {
    std::lock_guard lock(mutex_);
    ++reads_;
    const auto session = member.sessions.find(partition);
    if (session == member.sessions.end()) {
      return Wrong(fs::StrFormat("member %d read %s at %d, a partition it was not given",
                                 member.index, Name(partition), offset));
    }
    Session& held = session->second;
    if (!held.last) {
      // A commit may be reported after the next owner has read it: checked at the end.
      starts_.push_back({member.index, partition, offset, held.given, ++tick_});
    } else if (offset != *held.last + 1) {
      Wrong(fs::StrFormat("member %d read %s at %d after %d", member.index, Name(partition), offset,
                          *held.last));
    }
    held.last = offset;
    // An automatic commit that the consumer's close overtakes is stored without a word to the
    // call-back: any position such a member reached may have been committed.
    if (member.auto_commit) reached_[partition].try_emplace(offset + 1, tick_);
    const auto [stored, first] = read_[partition].emplace(offset, value);
    if (!first && stored->second != value) {
      Wrong(fs::StrFormat("%s at %d read as two values", Name(partition), offset));
    }
  }

  // The position after the last message the member read of each partition it holds.
  std::vector<std::pair<Partition, int64_t>> Positions(const Member& member) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Partition, int64_t>> positions;
    for (const auto& [partition, session] : member.sessions) {
      if (session.last) positions.emplace_back(partition, *session.last + 1);
    }
    return positions;
  }

  // Whether every record reported stored has been read.
  bool AllRead(const std::deque<std::deque<Sent>>& sent) {
    std::lock_guard lock(mutex_);
    for (const std::deque<Sent>& records : sent) {
      for (const Sent& record : records) {
        if (record.calls == 0 || record.err != 0) continue;
        const auto& read = read_[{record.topic, record.partition}];
        if (!read.contains(record.offset)) return false;
      }
    }
    return true;
  }

  // Checks what was read against what was sent, after the run.
  void Check(const std::deque<std::deque<Sent>>& sent, uint64_t lost_replies) {
    std::lock_guard lock(mutex_);
    for (const Start& start : starts_) CheckStart(start);
    std::map<std::pair<int, uint64_t>, const Sent*> by_name;
    std::map<std::pair<size_t, std::string>, int32_t> key_partition;
    for (const std::deque<Sent>& records : sent) {
      for (const Sent& record : records) {
        by_name[{record.thread, record.number}] = &record;
        if (record.calls != 1) {
          Wrong(fs::StrFormat("the call-back of record %d-%u came %d times", record.thread,
                              record.number, record.calls.load()));
        }
        if (record.err != 0) continue;
        const Partition partition{record.topic, record.partition};
        if (record.choice == Choice::kExplicit && record.partition != record.asked) {
          Wrong(fs::StrFormat("record %d-%u for partition %d was stored in %d", record.thread,
                              record.number, record.asked, record.partition));
        }
        const auto read = read_[partition].find(record.offset);
        if (read == read_[partition].end()) {
          Wrong(fs::StrFormat("record %d-%u, stored at %s %d, was never read", record.thread,
                              record.number, Name(partition), record.offset));
        } else if (read->second != record.value) {
          std::string found;
          for (const auto& [at, value] : read_[partition]) {
            if (value == record.value) found += fs::StrFormat(" %d", at);
          }
          Wrong(fs::StrFormat("record %d-%u, stored at %s %d, reads there as %s and is at:%s",
                              record.thread, record.number, Name(partition), record.offset,
                              read->second.substr(0, read->second.find('|')),
                              found.empty() ? " none" : found));
        }
      }
    }
    // Each message read is a record sent, in the partition its choice allows, and stored as often
    // as the producer's kind allows.
    std::map<const Sent*, std::vector<int64_t>> copies;  // Their offsets.
    for (const auto& [partition, messages] : read_) {
      for (const auto& [offset, value] : messages) {
        int thread = -1;
        unsigned long long number = 0;
        const Sent* record = nullptr;
        if (std::sscanf(value.c_str(), "%d-%llu|", &thread, &number) == 2) {
          const auto found = by_name.find({thread, number});
          if (found != by_name.end() && found->second->value == value) record = found->second;
        }
        if (record == nullptr || record->topic != partition.first) {
          Wrong(fs::StrFormat("%s at %d holds a record never sent there", Name(partition), offset));
          continue;
        }
        copies[record].push_back(offset);
        if (record->choice == Choice::kExplicit && partition.second != record->asked) {
          Wrong(fs::StrFormat("record %d-%u for partition %d was read from %d", thread, number,
                              record->asked, partition.second));
        }
        if (record->choice == Choice::kKeyed) {
          const auto [kept, first] =
              key_partition.emplace(std::pair{record->topic, record->key}, partition.second);
          if (!first && kept->second != partition.second) {
            Wrong(fs::StrFormat("key %s of %s went to partitions %d and %d", record->key,
                                kTopics[record->topic].name, kept->second, partition.second));
          }
        }
      }
    }
    // A put sent again after its reply was lost stores its rows again, in a run of offsets of each
    // partition that it held.
    std::map<Partition, std::set<int64_t>> again;
    for (auto& [record, offsets] : copies) {
      if (offsets.size() == 1) continue;
      std::ranges::sort(offsets);
      std::string at;
      for (const int64_t offset : offsets) at += fs::StrFormat(" %d", offset);
      if (record->thread % 2 == 0) {
        Wrong(fs::StrFormat("record %d-%u of the idempotent producer was stored at%s",
                            record->thread, record->number, at));
      }
      const Partition partition{record->topic, record->partition};
      again[partition].insert(offsets.begin() + 1, offsets.end());
      repeated_ += offsets.size() - 1;
    }
    uint64_t runs = 0;
    for (const auto& [partition, offsets] : again) {
      std::optional<int64_t> last;
      for (const int64_t offset : offsets) {
        if (!last || offset != *last + 1) ++runs;
        last = offset;
      }
    }
    uint64_t partitions = 0;
    for (const Topic& topic : kTopics) partitions += static_cast<uint64_t>(topic.partitions);
    if (runs > lost_replies * partitions) {
      Wrong(fs::StrFormat("%u runs of records were stored again, after only %u lost replies", runs,
                          lost_replies));
    }
  }

  std::string Summary() {
    std::lock_guard lock(mutex_);
    std::string failed;
    for (const auto& [what, count] : failures_) {
      failed += fs::StrFormat("%s%u %s", failed.empty() ? "" : ", ", count, what);
    }
    uint64_t distinct = 0;
    for (const auto& [partition, messages] : read_) distinct += messages.size();
    return fs::StrFormat(
        "%u consumers, %u partitions given, %u messages read (%u distinct, %u stored again), %u "
        "commits; failed openly: %s",
        members_.size(), given_, reads_, distinct, repeated_, stored_commits_,
        failed.empty() ? "none" : failed);
  }

  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // A member begins a partition where the last commit stored before its first read left it. What
  // was stored last is not seen, but a commit whose offset is that of the start must have begun
  // before the read, and none may have been stored later than every such commit and before the
  // partition was given. The partition's first offset counts as committed before the run, and a
  // position that a member with auto-commit reached, or the cursor as it stood when such a member
  // was given the partition, as a commit that may have been stored.
  void CheckStart(const Start& start) {
    std::vector<Commit> commits = commits_[start.partition];
    commits.push_back({0, 0, 0, true});
    const auto reached = reached_[start.partition].find(start.offset);
    if (reached != reached_[start.partition].end() && reached->second < start.read) return;
    const auto begun_before = [&](const Commit& commit) {
      return commit.offset == start.offset && commit.begun < start.read;
    };
    std::string carried;
    for (const Commit& commit : commits) {
      carried += fs::StrFormat(" %d@%u-%u%s%c%d", commit.offset, commit.begun, commit.ended,
                               commit.stored ? "" : "x", commit.how, commit.member);
    }
    if (std::ranges::none_of(commits, begun_before)) {
      return Wrong(fs::StrFormat(
          "member %d began %s at %d (given @%u, read @%u), which no "
          "commit carried before (commits:%s)",
          start.member, Name(start.partition), start.offset, start.given, start.read, carried));
    }
    for (const Commit& later : commits) {
      if (!later.stored || later.offset == start.offset || later.begun == 0 ||
          later.ended > start.given) {
        continue;
      }
      const bool after_all = std::ranges::all_of(commits, [&](const Commit& commit) {
        return !begun_before(commit) || commit.ended < later.begun;
      });
      if (after_all) {
        return Wrong(fs::StrFormat(
            "member %d began %s at %d (given @%u, read @%u), though %d was committed later, "
            "before it was given it (commits:%s; holders:%s)",
            start.member, Name(start.partition), start.offset, start.given, start.read,
            later.offset, carried, holders_[start.partition]));
      }
    }
  }

  // What the partition's cursor may hold now: the offset of the last commit stored, 0 before any,
  // and those of commits under way.
  std::vector<int64_t> CurrentCursors(const Partition& partition) {
    std::vector<int64_t> offsets;
    const Commit* last = nullptr;
    for (const Commit& commit : commits_[partition]) {
      if (commit.ended == kNever) {
        offsets.push_back(commit.offset);
      } else if (commit.stored && (last == nullptr || commit.ended > last->ended)) {
        last = &commit;
      }
    }
    offsets.push_back(last != nullptr ? last->offset : 0);
    return offsets;
  }

  // `partition` may be the session's own key.
  void End(Member& member, const Partition& partition) {
    holders_[partition] += fs::StrFormat(" -%d@%u", member.index, ++tick_);
    member.sessions.erase(partition);
  }

  // Keeps the first few.
  void Wrong(const std::string& what) {
    if (++wrong_ <= kShownFailures) failure_ += (failure_.empty() ? "" : "\n") + what;
  }

  static constexpr int kShownFailures = 8;

  std::mutex mutex_;
  std::deque<Member> members_;
  std::vector<Start> starts_;
  std::map<Partition, std::map<int64_t, std::string>> read_;  // Offset to value.
  std::map<Partition, std::vector<Commit>> commits_;
  std::map<Partition, std::map<int64_t, uint64_t>> reached_;  // By members with auto-commit.
  std::map<Partition, std::string> holders_;  // Each given (+member@tick) and end (-member@tick).
  std::map<std::string, uint64_t> failures_;
  uint64_t reads_ = 0;
  uint64_t given_ = 0;
  uint64_t stored_commits_ = 0;
  uint64_t repeated_ = 0;
  uint64_t tick_ = 0;
  int wrong_ = 0;
  std::string failure_;
};

// --- Producing ---

// The C interface takes no "enable.idempotence": the switch is set on the configuration as the
// Java door sets it, and the producer is used through the C calls alone.
streams_producer_t MakeProducer(bool idempotent) {
  streams_config_t config = nullptr;
  streams_config_create(&config);
  reinterpret_cast<fs::QuorelConfig*>(config)->enableidempotence = idempotent;
  streams_producer_t producer = nullptr;
  const int made = streams_producer_create(config, &producer);
  streams_config_destroy(config);
  return made == 0 ? producer : nullptr;
}

void OnSent(int32_t err, streams_producer_record_t record, int32_t partition, int64_t offset,
            void* context) {
  auto* sent = static_cast<Sent*>(context);
  if (sent->calls++ != 0) return;
  sent->err = err;
  sent->partition = partition;
  sent->offset = offset;
  streams_producer_record_destroy(record);
}

// Sends records at random until `end`, flushing now and then.
class ProducerThread {
 public:
  ProducerThread(streams_producer_t producer, int index, uint64_t seed, std::deque<Sent>& sent)
      : producer_(producer), index_(index), random_(seed * 1000 + index), sent_(sent) {
    for (const Topic& topic : kTopics) {
      auto& handles = handles_.emplace_back();
      for (int32_t p = -1; p < topic.partitions; ++p) {
        streams_topic_partition_create(topic.name, p, &handles.emplace_back());
      }
    }
  }

  ~ProducerThread() {
    for (auto& handles : handles_) {
      for (streams_topic_partition_t handle : handles) streams_topic_partition_destroy(handle);
    }
  }

  void Run(Clock::time_point end) {
    while (Clock::now() < end) {
      for (size_t n = 1 + Pick(40); n > 0; --n) Send();
      if (Pick(3) == 0) {
        if (const int flushed = streams_producer_flush(producer_); flushed != 0) {
          failure_ = fs::StrFormat("a flush failed with %d", flushed);
          return;
        }
      }
      std::this_thread::sleep_for(milliseconds(Pick(10)));
    }
  }

  const std::string& failure() const { return failure_; }

 private:
  size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

  void Send() {
    Sent& sent = sent_.emplace_back();
    sent.thread = index_;
    sent.number = sent_.size() - 1;
    sent.topic = Pick(kTopics.size());
    sent.choice = std::array{Choice::kExplicit, Choice::kKeyed, Choice::kSticky}[Pick(3)];
    if (sent.choice == Choice::kExplicit) {
      sent.asked = static_cast<int32_t>(Pick(static_cast<size_t>(kTopics[sent.topic].partitions)));
    }
    if (sent.choice == Choice::kKeyed) sent.key = fs::StrFormat("k%u", Pick(kKeys));
    sent.value = fs::StrFormat("%d-%u|", index_, sent.number);
    for (size_t n = Pick(200); n > 0; --n) sent.value.push_back(static_cast<char>(Pick(256)));
    streams_topic_partition_t target = handles_[sent.topic][static_cast<size_t>(sent.asked + 1)];
    const void* key = sent.key.empty() ? nullptr : sent.key.data();
    const auto key_size = static_cast<uint32_t>(sent.key.size());
    const auto value_size = static_cast<uint32_t>(sent.value.size());
    streams_producer_record_t record = nullptr;
    const int made = Pick(2) == 0
                         ? streams_producer_record_create(target, key, key_size, sent.value.data(),
                                                          value_size, &record)
                         : streams_producer_record_create_v10(
                               target, key, key_size, sent.value.data(), value_size,
                               1'000'000 + static_cast<int64_t>(sent.number), &record);
    if (made != 0) {
      sent.calls = 1;  // Never handed over: nothing to report.
      failure_ = fs::StrFormat("a record could not be made (%d)", made);
      return;
    }
    // A refused record is reported to its call-back as well.
    (void)streams_producer_send(producer_, record, OnSent, &sent);
  }

  streams_producer_t producer_;
  const int index_;
  std::mt19937_64 random_;
  std::deque<Sent>& sent_;
  std::vector<std::vector<streams_topic_partition_t>> handles_;  // Per topic, from partition -1.
  std::string failure_;
};

// --- Consuming ---

void OnGiven(streams_topic_partition_t* partitions, uint32_t count, void* context) {
  auto* member = static_cast<Model::Member*>(context);
  for (uint32_t i = 0; i < count; ++i) {
    if (const auto partition = PartitionOf(partitions[i]))
      member->model->Given(*member, *partition);
  }
}

void OnTaken(streams_topic_partition_t* partitions, uint32_t count, void* context) {
  auto* member = static_cast<Model::Member*>(context);
  for (uint32_t i = 0; i < count; ++i) {
    if (const auto partition = PartitionOf(partitions[i]))
      member->model->Taken(*member, *partition);
  }
}

void OnCommitted(streams_topic_partition_t* partitions, int64_t* offsets, uint32_t count,
                 int32_t err, void* context) {
  auto* model = static_cast<Model*>(context);
  for (uint32_t i = 0; i < count; ++i) {
    if (const auto partition = PartitionOf(partitions[i])) {
      model->Committed(*partition, offsets[i], err);
    }
  }
}

// One place of the group: a consumer that reads for a while, committing as it goes, and leaves,
// after which another takes its place, until `stop`; the last one stays until `done`.
class MemberThread {
 public:
  MemberThread(Model& model, int index, uint64_t seed)
      : model_(model), random_(seed * 1000 + 100 + index) {
    for (const Topic& topic : kTopics) {
      for (int32_t p = 0; p < topic.partitions; ++p) {
        streams_topic_partition_create(topic.name, p, &handles_[{TopicIndex(topic.name), p}]);
      }
    }
  }

  ~MemberThread() {
    for (auto& [partition, handle] : handles_) streams_topic_partition_destroy(handle);
  }

  void Run(const std::atomic<bool>& stop, const std::atomic<bool>& done) {
    while (failure_.empty() && !done) {
      const bool last = stop;
      const auto leave = Clock::now() + milliseconds(200 + Pick(1500));
      Live([&] { return last ? done.load() : (Clock::now() >= leave || stop); }, !last);
    }
  }

  const std::string& failure() const { return failure_; }

 private:
  size_t Pick(size_t below) { return std::uniform_int_distribution<size_t>(0, below - 1)(random_); }

  template <typename Leave>
  void Live(Leave leave, bool may_skip_commits) {
    const bool auto_commit = Pick(2) == 0;
    Model::Member& member = model_.NewMember(auto_commit);
    streams_config_t config = nullptr;
    streams_config_create(&config);
    streams_config_set(config, "group.id", "g");
    streams_config_set(config, "auto.offset.reset", "earliest");
    streams_config_set(config, "enable.auto.commit", auto_commit ? "true" : "false");
    streams_config_set(config, "auto.commit.interval.ms", std::to_string(500 + Pick(3000)).c_str());
    streams_consumer_t consumer = nullptr;
    const int made = streams_consumer_create_v10(config, OnCommitted, &model_, &consumer);
    streams_config_destroy(config);
    if (made != 0) {
      failure_ = fs::StrFormat("a consumer could not be made (%d)", made);
      return;
    }
    std::array<const char*, kTopics.size()> topics{};
    for (size_t t = 0; t < kTopics.size(); ++t) topics[t] = kTopics[t].name;
    if (const int subscribed = streams_consumer_subscribe_topics(
            consumer, topics.data(), topics.size(), OnGiven, OnTaken, &member);
        subscribed != 0) {
      failure_ = fs::StrFormat("a subscription failed with %d", subscribed);
    }
    size_t until_commit = 1 + Pick(50);
    while (failure_.empty() && !leave()) {
      Poll(consumer, member);
      if (--until_commit == 0) {
        Commit(consumer, member);
        until_commit = 1 + Pick(50);
      }
    }
    // Without auto-commit, a member mostly commits before it leaves; else the next owner reads
    // again what it read since its last commit.
    if (!auto_commit && (!may_skip_commits || Pick(4) != 0)) Commit(consumer, member);
    const int destroyed = streams_consumer_destroy(consumer);
    model_.Left(member);
    if (destroyed != 0) {
      model_.FailedOpenly(fs::StrFormat("destroy %d", destroyed));
    }
  }

  void Poll(streams_consumer_t consumer, Model::Member& member) {
    streams_consumer_record_t* records = nullptr;
    int32_t count = 0;
    const int polled = streams_consumer_poll(consumer, 1 + Pick(100), &records, &count);
    if (polled != 0) {
      model_.FailedOpenly(fs::StrFormat("poll %d", polled));
      return;
    }
    for (int32_t r = 0; r < count; ++r) {
      streams_consumer_record_t record = records[r];
      int32_t messages = 0;
      int32_t err = 0;
      streams_topic_partition_t handle = nullptr;
      streams_consumer_record_get_message_count(record, &messages);
      streams_consumer_record_get_error(record, &err);
      streams_consumer_record_get_topic_partition(record, &handle);
      const std::optional<Partition> partition = PartitionOf(handle);
      if (err != 0) model_.FailedOpenly(fs::StrFormat("partition %d", err));
      for (int32_t m = 0; m < messages && partition; ++m) {
        const void* value = nullptr;
        uint32_t size = 0;
        int64_t offset = -1;
        streams_msg_get_value(record, static_cast<uint32_t>(m), &value, &size);
        streams_msg_get_offset(record, static_cast<uint32_t>(m), &offset);
        model_.Read(member, *partition, offset,
                    size == 0 ? "" : std::string(static_cast<const char*>(value), size));
      }
      if (!partition && messages > 0) failure_ = "a message of a partition never subscribed to";
      streams_consumer_record_destroy(record);
    }
    std::free(records);
  }

  // Commits the positions of what the member read, at once or in the background.
  void Commit(streams_consumer_t consumer, Model::Member& member) {
    const auto positions = model_.Positions(member);
    if (positions.empty()) return;
    const auto count = static_cast<int32_t>(positions.size());
    if (Pick(2) == 0) {
      std::vector<streams_topic_partition_t> partitions;
      std::vector<int64_t> offsets;
      for (const auto& [partition, offset] : positions) {
        partitions.push_back(handles_[partition]);
        offsets.push_back(offset);
      }
      for (const auto& [partition, offset] : positions) {
        model_.Committing(partition, offset, member, true);
      }
      const int err =
          streams_consumer_commit_sync(consumer, partitions.data(), offsets.data(), count);
      for (const auto& [partition, offset] : positions) model_.Committed(partition, offset, err);
      return;
    }
    auto* partitions = static_cast<streams_topic_partition_t*>(
        std::malloc(positions.size() * sizeof(streams_topic_partition_t)));
    auto* offsets = static_cast<int64_t*>(std::malloc(positions.size() * sizeof(int64_t)));
    for (size_t i = 0; i < positions.size(); ++i) {
      streams_topic_partition_create(kTopics[positions[i].first.first].name,
                                     positions[i].first.second, &partitions[i]);
      offsets[i] = positions[i].second;
      model_.Committing(positions[i].first, positions[i].second, member, false);
    }
    if (const int err = streams_consumer_commit_async(consumer, partitions, offsets, count,
                                                      OnCommitted, &model_);
        err != 0) {
      for (const auto& [partition, offset] : positions) model_.Committed(partition, offset, err);
      for (size_t i = 0; i < positions.size(); ++i) streams_topic_partition_destroy(partitions[i]);
      std::free(partitions);
      std::free(offsets);
    }
  }

  Model& model_;
  std::mt19937_64 random_;
  std::map<Partition, streams_topic_partition_t> handles_;
  std::string failure_;
};

class SeededStreamWorkloadTest : public StreamTest, public testing::WithParamInterface<Variant> {
 protected:
  SeededStreamWorkloadTest()
      : StreamTest({"m"}, standin::ClusterOptions{.secure = GetParam().secure}) {
    for (const Topic& topic : kTopics) {
      MakeTopic(std::string(topic.name).substr(std::string(topic.name).find(':') + 1),
                topic.partitions);
    }
  }
};

// Requests of the file, table and streams services.
standin::Match ServiceCalls() {
  return {.condition = [](const standin::Request& request) {
    return request.program == fs::FileServerProgramId || request.program == fs::DBServerProgramId ||
           request.program == fs::QuorelServerProgramId;
  }};
}

TEST_P(SeededStreamWorkloadTest, ReadsEveryStoredRecordInOrderUnderDisturbances) {
  const auto run = std::chrono::seconds(EnvNumber("VORN_ENDURANCE_SECONDS", 3));
  const uint64_t seed = AnnouncedSeed();
  SCOPED_TRACE(fs::StrFormat("seed %u: rerun with VORN_ENDURANCE_SEED=%u", seed, seed));
  const Watchdog watchdog(fs::StrFormat("seed %u: the stream workload hangs", seed), run + kGrace);
  const PassingTime passing(clock_, PassingTime::kWorkloadStepEvery);

  const std::array producers = {MakeProducer(true), MakeProducer(false)};
  ASSERT_NE(producers[0], nullptr);
  ASSERT_NE(producers[1], nullptr);
  Model model;
  std::deque<std::deque<Sent>> sent(kProducerThreads);
  std::deque<ProducerThread> senders;
  for (int t = 0; t < kProducerThreads; ++t) {
    senders.emplace_back(producers[t % 2], t, seed, sent[static_cast<size_t>(t)]);
  }
  std::deque<MemberThread> members;
  for (int m = 0; m < kMembers; ++m) members.emplace_back(model, m, seed);

  const auto disturbances =
      standin::Disturbances::Start(cluster_, seed, kDisturbOneIn, std::nullopt, ServiceCalls());
  const auto end = Clock::now() + run;
  std::atomic<int> producing = kProducerThreads;
  std::atomic<bool> stop = false;
  std::atomic<bool> done = false;
  std::vector<std::thread> threads;
  for (ProducerThread& sender : senders) {
    threads.emplace_back([&sender, &producing, end] {
      sender.Run(end);
      --producing;
    });
  }
  std::vector<std::thread> readers;
  for (MemberThread& member : members) {
    readers.emplace_back([&member, &stop, &done] { member.Run(stop, done); });
  }
  const int changes =
      ChangeTabletsWhile(cluster_.tables(), stream_fid_, [&producing] { return producing > 0; });
  for (std::thread& thread : threads) thread.join();
  for (streams_producer_t producer : producers) {
    EXPECT_EQ(streams_producer_flush(producer), 0);
    EXPECT_EQ(streams_producer_destroy(producer), 0);
  }

  // Undisturbed, the members stay and read what is left.
  cluster_.faults().Clear();
  stop = true;
  const auto patience = Clock::now() + kDrainPatience;
  while (!model.AllRead(sent) && Clock::now() < patience) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  done = true;
  for (std::thread& thread : readers) thread.join();
  DrainWriteQueue();

  model.Check(sent, disturbances->count(standin::Disturbances::kLostReply));
  for (const ProducerThread& sender : senders) EXPECT_EQ(sender.failure(), "");
  for (const MemberThread& member : members) EXPECT_EQ(member.failure(), "");
  EXPECT_EQ(model.failure(), "");

  uint64_t count = 0;
  std::map<int32_t, uint64_t> outcomes;
  for (const std::deque<Sent>& records : sent) {
    count += records.size();
    for (const Sent& record : records) ++outcomes[record.err];
  }
  std::string failed;
  for (const auto& [err, n] : outcomes) {
    if (err != 0) failed += fs::StrFormat("%s%u with %d", failed.empty() ? "" : ", ", n, err);
  }
  std::printf(
      "seed %llu, %s: %llu records sent, %llu stored, failed: %s; %s; %d tablet changes; the "
      "stand-in's %s\n",
      static_cast<unsigned long long>(seed), GetParam().name,
      static_cast<unsigned long long>(count), static_cast<unsigned long long>(outcomes[0]),
      failed.empty() ? "none" : failed.c_str(), model.Summary().c_str(), changes,
      disturbances->Summary().c_str());
  ExpectDisturbed(*disturbances);
}

INSTANTIATE_TEST_SUITE_P(Variants, SeededStreamWorkloadTest,
                         testing::Values(Variant{"Plain", false}, Variant{"Secure", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::test
