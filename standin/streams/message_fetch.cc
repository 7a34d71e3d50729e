/*
 * Answers a fetch by scanning each partition it names, and holds on to a waiting main request that
 * found nothing. Serve does the first reading on the call's own thread; after that a held request
 * is read again by the thread of a put, through AnswerStored, or by the holder thread in RunHolds.
 * Both take requests out of held_ with TakeDue and pass them to Answer, which sends a reply or
 * puts the request back. The counter puts_, compared with each request's puts_seen, shows whether
 * rows may have come since its last reading. mutex_ is not held during scans, because a put takes
 * it while it has the store's lock.
 */
#include "standin/streams/message_fetch.h"

#include <algorithm>
#include <functional>

#include "proto/dbserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "proto/security.pb.h"
#include "standin/net/cipher.h"
#include "standin/table/procedures/procedures.h"

namespace vorn::standin {
namespace {

using Clock = std::chrono::steady_clock;
using TabletChange = std::function<Status(table::TableRecord&, table::Tablet&)>;
using WithTablet = std::function<Status(const fs::FidMsg&, const TabletChange&)>;

constexpr char kLead = '\x03';
constexpr size_t kUniqDigits = 8;

// What a message key begins with through the topic's uniquifier, or nothing for another key.
std::string SeqPrefixOf(const std::string& key) {
  // The topic starts at index 6 and runs to the colon; the characters at 2 to 4 are not checked.
  // For a topic "logs" the colon is at index 10, so the prefix is the first 10 + 1 + 8 = 19
  // characters.
  if (key.size() < 7 || key[0] != kLead || key[1] != 'p' || key[5] != 't') return {};
  const size_t colon = key.find(':', 6);
  if (colon == std::string::npos || key.size() < colon + 1 + kUniqDigits) return {};
  return key.substr(0, colon + 1 + kUniqDigits);
}

}  // namespace

// A request as it is read again and again while it is held.
struct MessageFetch::Reading {
  // A copy, since a held request is read again after the call's own request may be gone.
  fs::MessageFetchRequest request;
  Credentials who;
  bool secure = false;
  WithTablet with_tablet;
  std::set<Partition> went_dry;  // Found drained by this request; reported idle in its reply.
};

// A request waiting for rows. While it is in held_ it is guarded by mutex_; once TakeDue has
// removed it, the thread that took it works on it alone until it is put back.
struct MessageFetch::Held {
  Reading reading;
  Call::Sender send;
  Clock::time_point deadline;
  uint64_t puts_seen = 0;
};

MessageFetch::MessageFetch(table::Shared& tables)
    : tables_(tables), holder_("standin-fetch-holds", [this] { RunHolds(); }) {
  // This runs under the store's lock, so it only counts. A scan here would need the lock that the
  // put already has.
  tables_.store.OnPut([this] {
    const std::lock_guard lock(mutex_);
    ++puts_;
  });
  // The put's own thread answers the fetches it woke, as soon as the rows are stored; the holder
  // answers only those whose hold ran out.
  tables_.store.AfterPut([this] { AnswerStored(); });
}

MessageFetch::~MessageFetch() {
  // The callbacks use this object, so they are detached first. stopping_ is set under mutex_ so
  // that RunHolds cannot test it, miss the notify and then sleep on.
  tables_.store.OnPut(nullptr);
  tables_.store.AfterPut(nullptr);
  const std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

// known_ stays as it is: an id that is known but has no listener entry is how Serve recognizes a
// listener whose state was lost.
void MessageFetch::ForgetListeners() {
  const std::lock_guard lock(mutex_);
  listeners_.clear();
}

// One status is kept for each prefix, so a second call before the scan replaces the first. Held
// requests are not woken; they meet the failure at their next reading.
void MessageFetch::FailPartition(const std::string& seq_prefix, int status) {
  const std::lock_guard lock(mutex_);
  failures_[seq_prefix] = status;
}

size_t MessageFetch::held() const {
  const std::lock_guard lock(mutex_);
  return held_.size();
}

bool MessageFetch::AwaitHeld(size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.size() >= count; });
}

// May run many times for one Reading, so the reply and blocks start empty each time, while
// went_dry carries over from one pass to the next.
bool MessageFetch::Evaluate(Reading& reading, fs::MessageFetchResponse* reply,
                            std::vector<std::string>* blocks) {
  reply->Clear();
  blocks->clear();
  const fs::MessageFetchRequest& request = reading.request;
  const std::string& listener = request.listenerid();
  std::set<Partition> asked;
  uint64_t total = 0;
  bool news = false;
  for (const fs::ScanRequest& scan : request.requests()) {
    fs::ScanResponse& out = *reply->add_responses();
    const std::string prefix = SeqPrefixOf(scan.startkey());
    {
      // The failure is used up by one scan. It counts as news, so a held request reports it
      // instead of waiting on.
      const std::lock_guard lock(mutex_);
      if (const auto failure = failures_.find(prefix); failure != failures_.end()) {
        out.set_status(failure->second);
        failures_.erase(failure);
        news = true;
        continue;
      }
    }
    // The limit is tested before a scan, not during it, so the last block may go past it. With
    // maxbytes 100 and blocks of 80 bytes, the second scan still runs and brings the total to 160;
    // the third is put off. A limit of 0 means none.
    if (request.maxbytes() != 0 && total >= request.maxbytes()) {
      out.set_nextkey(scan.startkey());  // Asked again next time, not drained.
      continue;
    }
    std::string block;
    fs::Fid table;
    const Status scanned = reading.with_tablet(scan.tablet(), [&](table::TableRecord& record,
                                                                  table::Tablet& tablet) {
      if (!record.attr.isstream()) return Status(EINVAL);
      // Partitions are remembered by table, not by the tablet asked, because HasRows later
      // searches all the table's tablets from the drained start on.
      table = record.fid;
      const bool min_stamp_on_rows =
          scan.constraint().has_minstamp() && !tables_.settings.scans_ignore_min_stamp;
      return table::ScanTablet(record, tablet, scan, min_stamp_on_rows, reading.who, &block, &out);
    });
    // The scan may have filled in part of the response before it failed, so only the status is
    // left in it. An error is news too and ends a hold.
    if (!scanned.ok()) {
      out.Clear();
      out.set_status(scanned.code());
      news = true;
      continue;
    }
    if (out.rows_size() > 0) {
      news = true;
      total += block.size();
      blocks->push_back(std::move(block));
    }
    if (prefix.empty()) continue;
    const Partition partition{table, prefix};
    asked.insert(partition);
    const std::lock_guard lock(mutex_);
    Listener& state = listeners_[listener];
    // A next key means that the scan stopped before its end, so the partition is not drained even
    // if no rows came back.
    if (out.rows_size() > 0 || out.has_nextkey()) {
      state.drained.erase(partition);
      // An earlier reading of this held request may have found the partition dry; now that it has
      // more to read it must not be reported idle.
      reading.went_dry.erase(partition);
    } else if (state.drained.try_emplace(partition, Drained{scan.startkey(), scan.endkey()})
                   .second) {
      // Reached only when the listener had no drained entry for the partition, which is what makes
      // the idle report come once. Later readings of the same request find the entry there, so
      // went_dry keeps the report for the reply that is finally sent.
      reading.went_dry.insert(partition);
    }
  }
  for (const Partition& partition : reading.went_dry) {
    fs::MessageFetchResponse_FeedInfo& idle = *reply->add_inactivefeeds();
    partition.table.CopyTo(idle.mutable_tablefid());
    idle.set_seqprefix(partition.prefix);
  }
  ReportActive(listener, asked, reply);
  // Partitions that ran dry do not count as news; otherwise the first empty fetch would be
  // answered at once instead of held.
  return news || reply->activefeeds_size() > 0;
}

// Looks for rows in the listener's drained partitions that this request did not scan. The
// candidates are copied under mutex_, searched without it, and those with rows are then dropped
// from the drained ones, so each is reported active once.
void MessageFetch::ReportActive(const std::string& listener, const std::set<Partition>& asked,
                                fs::MessageFetchResponse* reply) {
  // Read without mutex_, which a put takes under the store's lock.
  std::vector<std::pair<Partition, Drained>> unasked;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& [partition, where] : listeners_[listener].drained) {
      if (!asked.contains(partition)) unasked.emplace_back(partition, where);
    }
  }
  std::vector<Partition> woke;
  for (const auto& [partition, where] : unasked) {
    if (HasRows(partition, where)) woke.push_back(partition);
  }
  const std::lock_guard lock(mutex_);
  for (const Partition& partition : woke) {
    listeners_[listener].drained.erase(partition);
    fs::MessageFetchResponse_FeedInfo& active = *reply->add_activefeeds();
    partition.table.CopyTo(active.mutable_tablefid());
    active.set_seqprefix(partition.prefix);
  }
}

bool MessageFetch::HasRows(const Partition& partition, const Drained& drained) {
  bool found = false;
  (void)tables_.store.With(partition.table, [&](table::TableRecord& record) {
    // The tablets lie end to end, each holding only its own keys: the rows looked for are in those
    // from the one that holds the drained start on, up to the end.
    auto tablet = record.tablets.upper_bound(drained.start);
    // upper_bound gives the first tablet that starts after the key, so the one before it holds the
    // key. With tablets starting at "", "g" and "p", a start of "k" finds "p" and steps back to
    // "g".
    if (tablet != record.tablets.begin()) --tablet;
    for (; tablet != record.tablets.end() && !found; ++tablet) {
      const std::string& start = tablet->first;
      if (!drained.end.empty() && start >= drained.end) break;
      const table::TabletRows::Cursor row =
          tablet->second.rows.From(std::max(start, drained.start));
      // The first row at or after the start decides for its tablet: the start itself begins with
      // the prefix, so any row with the prefix sorts ahead of rows without it. An empty end means
      // no upper bound.
      found = row.Valid() && row.key().starts_with(partition.prefix) &&
              (drained.end.empty() || row.key() < drained.end);
    }
    return Status::Ok();
  });
  return found;
}

namespace {

// The reply's payload: its blocks back to back, or all of them sealed as one under a key that the
// reply carries.
Payload PayloadOf(bool secure, std::vector<std::string> blocks, fs::MessageFetchResponse* reply) {
  Payload payload;
  if (!secure) {
    for (std::string& block : blocks) payload.emplace_back(std::move(block));
    return payload;
  }
  std::string plain;
  for (const std::string& block : blocks) plain += block;
  // With nothing to seal, the reply carries neither a key nor a payload.
  if (plain.empty()) return payload;
  const std::string key = RandomKey();
  reply->mutable_msgfetchkey()->set_key(key);
  payload.emplace_back(Seal(key, plain));
  return payload;
}

}  // namespace

Status MessageFetch::Serve(Call& call, const fs::MessageFetchRequest& request,
                           fs::MessageFetchResponse* reply) {
  table::Context context(tables_, call, table::Kind::kQuery);
  // Shared, because the callback given to AnswerLater and held_ both keep it after Serve returns.
  auto held = std::make_shared<Held>();
  Reading& reading = held->reading;
  reading.request = request;
  reading.who = context.who;
  reading.secure = call.secure();
  reading.with_tablet = [&context](const fs::FidMsg& tablet, const TabletChange& change) {
    return context.WithTablet(tablet, change);
  };
  bool reactivate = false;
  {
    const std::lock_guard lock(mutex_);
    const std::string& id = request.listenerid();
    // True for a main request whose id was served before but whose listener entry ForgetListeners
    // removed. This is worked out before the two inserts below, which would hide it.
    reactivate = request.mainrequest() && known_.contains(id) && !listeners_.contains(id);
    known_.insert(id);
    listeners_.try_emplace(id);
    // Read before the scans: a put that lands while they run makes puts_ differ, so the request is
    // due again at once and the rows are not missed.
    held->puts_seen = puts_;
  }
  std::vector<std::string> blocks;
  const bool news = Evaluate(reading, reply, &blocks);
  if (reactivate) reply->set_reactivateall(true);
  // A request that is not a main one, or does not ask to wait, is answered here even when it is
  // empty.
  if (news || reactivate || !request.mainrequest() || !request.waitfordata()) {
    call.reply_payload() = PayloadOf(reading.secure, std::move(blocks), reply);
    return Status::Ok();
  }

  // Nothing yet: the holder answers when rows arrive or the hold runs out.
  reading.with_tablet = [this](const fs::FidMsg& tablet, const TabletChange& change) {
    // The first reading went through the call's context, a local of Serve that is gone by the time
    // a held request is read again, so from here on the store is asked directly.
    return tables_.store.WithTablet(fs::Fid::From(tablet), change);
  };
  held->deadline = Clock::now() + kLongestHold;
  call.AnswerLater([this, held](Call::Sender send) {
    // The sender is in place before the request enters held_, since another thread may take and
    // answer it as soon as mutex_ is free. The notify lets RunHolds take in the new deadline, or a
    // put that came since the scan.
    held->send = std::move(send);
    const std::lock_guard lock(mutex_);
    held_.push_back(held);
    changed_.notify_all();
  });
  return Status::Ok();
}

void MessageFetch::Send(Held& held, fs::MessageFetchResponse& reply,
                        std::vector<std::string> blocks) {
  // The payload comes before serializing, because sealing it writes the key into the reply.
  Payload payload = PayloadOf(held.reading.secure, std::move(blocks), &reply);
  reply.set_status(0);
  held.send(reply.SerializeAsString(), std::move(payload));
}

std::vector<std::shared_ptr<MessageFetch::Held>> MessageFetch::TakeDue(
    Clock::time_point now, std::optional<Clock::time_point>* earliest) {
  std::vector<std::shared_ptr<Held>> due;
  std::erase_if(held_, [&](const std::shared_ptr<Held>& held) {
    if (held->puts_seen != puts_ || held->deadline <= now) {
      due.push_back(held);
      return true;
    }
    // Only requests that stay held count towards the earliest deadline. A caller that will not
    // wait passes null.
    if (earliest != nullptr)
      *earliest = std::min(earliest->value_or(held->deadline), held->deadline);
    return false;
  });
  return due;
}

// Call without mutex_, which Evaluate takes itself. `seen` must be the value of puts_ from the
// same locked section as TakeDue.
void MessageFetch::Answer(const std::vector<std::shared_ptr<Held>>& due, uint64_t seen) {
  for (const std::shared_ptr<Held>& held : due) {
    fs::MessageFetchResponse reply;
    std::vector<std::string> blocks;
    if (Evaluate(held->reading, &reply, &blocks) || held->deadline <= Clock::now()) {
      Send(*held, reply, std::move(blocks));
      continue;
    }
    // Not the current puts_: if `seen` is 7 and a put during the reading makes it 8, the request
    // goes back with 7 and the next TakeDue picks it up again.
    held->puts_seen = seen;
    const std::lock_guard again(mutex_);
    held_.push_back(held);
    changed_.notify_all();  // The holder may wait for a deadline later than this one's.
  }
}

void MessageFetch::AnswerStored() {
  std::vector<std::shared_ptr<Held>> due;
  uint64_t seen = 0;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || held_.empty()) return;
    due = TakeDue(Clock::now(), nullptr);
    seen = puts_;
  }
  Answer(due, seen);
}

// Holds mutex_ except while waiting or answering. After any wakeup it looks at held_ afresh, so a
// spurious one does no harm.
void MessageFetch::RunHolds() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<Clock::time_point> earliest;
    std::vector<std::shared_ptr<Held>> due = TakeDue(Clock::now(), &earliest);
    if (due.empty()) {
      if (earliest) {
        // Puts do not notify changed_, so this wait normally ends at the earliest deadline, or
        // when a request is added or the service stops.
        changed_.wait_until(lock, *earliest);
      } else {
        changed_.wait(lock);
      }
      continue;
    }
    const uint64_t seen = puts_;
    lock.unlock();
    Answer(due, seen);
    lock.lock();
  }
}

}  // namespace vorn::standin
