/*
 * Shares out the partitions of each topic among the members of a listener group and moves them
 * without two living members holding one at a time. Subscribe, Acknowledge and Heartbeat look up
 * the stream in the table store, then change the group under mutex_ and let Rebalance compute new
 * grants. A member learns its grant from the reply to its subscription or from heartbeats, and its
 * acknowledgement frees what it gave up. The rows that record the owners are collected under the
 * lock and written into the stream's table after its release.
 */
#include "standin/streams/group_coordinator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/arena.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/doc/family_split.h"
#include "standin/streams/stream_rows.h"
#include "standin/table/procedures/procedures.h"
#include "standin/table/table_service.h"

namespace vorn::standin {

namespace {

using table::Context;
using table::TableRecord;
using table::Tablet;

constexpr char kAssignFamily[] = "partitionAssigns";

// The assignment row of a topic and group: lead, 'a', 't', topic, ':', uniquifier, 'G', group.
std::string AssignKey(const std::string& topic, int32_t uniq, const std::string& group) {
  // The cast prints a negative uniquifier as its bit pattern. For topic "news", uniquifier 255 and
  // group "readers" the key is the lead followed by "atnews:000000ffGreaders".
  char digits[kUniqDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<uint32_t>(uniq));
  return std::string(1, kLead) + "at" + topic + ":" + digits + "G" + group;
}

std::optional<int32_t> FamilyId(const TableRecord& table, const std::string& name) {
  for (const fs::ColumnFamilyAttr& family : table.families) {
    if (family.schfamily().name() == name) return family.schfamily().familyid();
  }
  return std::nullopt;
}

}  // namespace

// One member of a topic's group. `granted` is what it was last told to hold, under `seq`;
// `confirmed` what it acknowledged holding. Until it acknowledges, both count as its own.
struct GroupCoordinator::Member {
  std::string client;  // Its client id, for the assignment row.
  std::set<int32_t> granted, confirmed;
  // 0 until the first announcement, which Rebalance makes even when the grant is empty.
  int64_t seq = 0;
  bool acknowledged = false;
  // The last subscription, acknowledgement or heartbeat; Rebalance measures the member's lifetime
  // from here.
  fs::MonoTime seen{};
};

struct GroupCoordinator::Group {
  Topic topic;
  bool fresh = false;  // The topic was made after the group first subscribed to the stream.
  bool alone = false;  // A consumer without a group: no heartbeats come.
  // One counter for all members, so a later announcement in the group always has a higher number.
  int64_t seq = 0;
  std::map<std::string, Member> members;  // By listener id.
};

GroupCoordinator::GroupCoordinator(table::Shared& tables) : tables_(tables) {}
GroupCoordinator::~GroupCoordinator() = default;

// A consumer without a group gets a group of its own, named after the listener. The zero byte in
// front keeps it apart from a real group that has the same name as the listener.
GroupCoordinator::Key GroupCoordinator::KeyOf(const fs::Fid& stream, const std::string& group,
                                              const std::string& listener,
                                              const std::string& topic) {
  return {stream, group.empty() ? std::string(1, '\0') + listener : group, topic};
}

// Call with mutex_ held; returns whether any grant changed. Moving a partition takes two rounds.
// Say A holds and has confirmed 0 to 3 when B joins: A is granted {0, 2} and B nothing, as A still
// has 1 and 3 confirmed. When A acknowledges, its confirmed set shrinks to {0, 2}, and the next
// round grants {1, 3} to B.
bool GroupCoordinator::Rebalance(Group& group, fs::MonoTime now) {
  const auto alive = [&](const Member& member) {
    return group.alone || now - member.seen < kMemberLifetime;
  };
  std::vector<Member*> living;
  for (auto& [id, member] : group.members) {
    if (alive(member)) living.push_back(&member);
  }
  // Partitions go round the living members in the order of their ids.
  std::map<Member*, std::set<int32_t>> target;
  // With two living members the first gets partitions 0, 2, 4 and the second 1, 3, 5, if they are
  // numbered from 0. The check for living members also keeps the modulo from dividing by zero.
  for (size_t i = 0; i < group.topic.partitions.size() && !living.empty(); ++i) {
    target[living[i % living.size()]].insert(group.topic.partitions[i]);
  }
  std::map<Member*, std::set<int32_t>> next;
  for (auto& [id, member] : group.members) {
    if (!alive(member)) {
      // A member that missed its heartbeats lets go of everything at once.
      member.confirmed.clear();
      // The member stays in the group with an empty grant. If it is heard from again, the next
      // round counts it among the living and it can be given partitions anew.
      next[&member] = {};
      continue;
    }
    // The first pass only takes away: a member keeps those partitions of its old grant that are
    // still meant for it.
    std::set<int32_t> kept;
    for (const int32_t partition : member.granted) {
      if (target[&member].contains(partition)) kept.insert(partition);
    }
    next[&member] = std::move(kept);
  }
  // A partition that another living member holds, or was told to hold or to give up and has not
  // acknowledged yet, waits for it.
  const auto taken = [&](const Member* asking, int32_t partition) {
    for (auto& [id, member] : group.members) {
      if (&member == asking || !alive(member)) continue;
      if (member.confirmed.contains(partition) || member.granted.contains(partition) ||
          next[&member].contains(partition)) {
        return true;
      }
    }
    return false;
  };
  // The second pass gives out what is free. It needs the `next` entry of every member, and it
  // needs `granted` still unchanged, so that a partition given up in this very round counts as
  // taken.
  for (Member* member : living) {
    for (const int32_t partition : target[member]) {
      if (!taken(member, partition)) next[member].insert(partition);
    }
  }
  bool changed = false;
  for (auto& [id, member] : group.members) {
    std::set<int32_t>& partitions = next[&member];
    // A member that was never told anything gets a number even for an empty grant, as Acknowledge
    // ignores members whose number is 0.
    if (partitions == member.granted && member.seq != 0) continue;
    member.granted = std::move(partitions);
    member.seq = ++group.seq;
    // Heartbeat repeats the grant for as long as this is false.
    member.acknowledged = false;
    changed = true;
  }
  return changed;
}

// Reads tags_, so mutex_ must be held. The tag is left out when none was set for the topic.
void GroupCoordinator::Fill(const Key& key, const Group& group, const Member& member,
                            fs::TopicSubscription* out) const {
  out->set_topic(key.topic);
  out->set_topicuniq(group.topic.uniq);
  out->set_newtopic(group.fresh);
  out->set_assignseqnum(member.seq);
  for (const int32_t partition : member.granted) out->add_feedids(partition);
  const auto tag = tags_.find({key.stream, key.topic});
  if (tag != tags_.end()) *out->mutable_tag() = tag->second;
}

// Copies what a row needs while mutex_ is held, so that Write can do without the lock. A consumer
// without a group gets no row.
void GroupCoordinator::Collect(const Key& key, const Group& group, std::vector<Row>* rows) const {
  if (group.alone) return;
  Row row{.stream = key.stream,
          .key = AssignKey(key.topic, group.topic.uniq, key.group),
          .count = static_cast<int32_t>(group.topic.partitions.size())};
  for (const auto& [id, member] : group.members) {
    // The value is the listener id, a colon and the client id. A partition that waits for its old
    // holder has no entry, though `count` still includes it.
    for (const int32_t partition : member.granted) row.owners[partition] = id + ":" + member.client;
  }
  rows->push_back(std::move(row));
}

// The callers release mutex_ first, so the group state is not locked during work on the store.
// Each row is built as a whole document and replaces the old one.
void GroupCoordinator::Write(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const Status written = tables_.store.With(row.stream, [&](TableRecord& table) {
      const std::optional<int32_t> family = FamilyId(table, kAssignFamily);
      if (!family) return Status::Ok();  // Not a stream's table as its creation makes them.
      // A family other than the default one stores its subtree under one wrapping key.
      const std::string wrap = std::string(fs::kdummyKeyName) + ".";
      fs::Arena arena;
      fs::Document* document = fs::Document::NewRoot(arena);
      VORN_TRY(document->set(arena.Copy(wrap + "nF"), row.count));
      for (const auto& [partition, owner] : row.owners) {
        char field[8];
        // The partition number in at least three hex digits: 26 becomes "p01a".
        std::snprintf(field, sizeof field, "p%03x", static_cast<unsigned>(partition));
        VORN_TRY(document->set(arena.Copy(wrap + field), arena.Copy(owner)));
      }
      VORN_ASSIGN(const std::string_view bytes, fs::SerializeToArena(*document, arena));
      Tablet* tablet = table.TabletFor(row.key);
      if (tablet == nullptr) return Status(ERANGE);
      std::vector<table::StoredBlock>& blocks = tablet->rows.Own(row.key).blocks;
      // The family's old block goes entirely, so an owner that is no longer listed does not
      // linger. Blocks of other families in the same row stay.
      std::erase_if(blocks, [&](const table::StoredBlock& block) { return block.cfid == *family; });
      blocks.push_back(
          {.cfid = *family, .bytes = std::string(bytes), .put_time = table.NextPutTime()});
      return Status::Ok();
    });
    // A failure is only printed: the grants in memory stand and the client's call still succeeds.
    if (!written.ok()) {
      std::fprintf(stderr, "standin: writing an assignment row failed: %d\n", written.code());
    }
  }
}

// Call with mutex_ held. Each key is compared with the one KeyOf would make from its own stream
// and topic, so only the group part decides and the search spans all streams.
bool GroupCoordinator::Known(const std::string& group, const std::string& listener) const {
  for (const auto& [key, each] : groups_) {
    if (key.group == KeyOf(key.stream, group, listener, key.topic).group &&
        each.members.contains(listener)) {
      return true;
    }
  }
  return false;
}

// First reads all wanted topics from the stream's table, then applies them to the groups under
// mutex_. A missing topic fails only its own entry in the reply, not the call.
Status GroupCoordinator::Subscribe(Call& call, const fs::SubscriptionRequest& request,
                                   fs::SubscriptionResponse* reply) {
  Context context(tables_, call, table::Kind::kAtMaster);
  fs::Fid stream;
  int64_t put_time = 0;
  std::map<std::string, std::optional<Topic>> topics;
  VORN_TRY(context.WithTablet(request.tabletfid(), [&](TableRecord& table, Tablet&) {
    stream = table.fid;
    put_time = table.last_put_time;
    for (const std::string& name : request.subscribetopics()) {
      const auto found = TopicOf(table, name);
      if (!found) {
        topics[name] = std::nullopt;
        continue;
      }
      topics[name] = Topic{.uniq = found->first,
                           .partitions = found->second,
                           .made = TopicMadeAt(table, name, found->first)};
    }
    return Status::Ok();
  }));
  stream.CopyTo(reply->mutable_fid());
  const std::string& listener = request.listenerid();
  const fs::MonoTime now = fs::Clock::Now();
  std::vector<Row> rows;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& name : request.subscribetopics()) {
      fs::TopicSubscription& one = *reply->add_subscriptions();
      one.set_topic(name);
      const Key key = KeyOf(stream, request.listenergrpid(), listener, name);
      // Only the group's first subscription to the stream sets this time; later ones get it back
      // unchanged. It is noted before the topic is looked at, so if the group first asks at put
      // time 40 for a topic that is made at 55, the topic counts as new when asked for again.
      const int64_t since = since_.try_emplace({stream, key.group}, put_time).first->second;
      const std::optional<Topic>& topic = topics[name];
      if (!topic) {
        one.set_err(ENOENT);
        continue;
      }
      Group& group = groups_[key];
      if (group.topic.uniq != topic->uniq) {
        // The topic was made again: its old members and their numbers stay behind.
        const int64_t seq = group.seq;
        // The counter is carried over, so announcements for the new topic have higher numbers than
        // those for the old one.
        group = Group{.seq = seq};
      }
      group.topic = *topic;
      group.fresh = topic->made > since;
      group.alone = request.listenergrpid().empty();
      // A listener that subscribes again keeps its grant and number; only its client id and time
      // are renewed.
      Member& member = group.members[listener];
      member.client = request.clientid();
      member.seen = now;
      // The result is not needed here, as the subscriber is told its grant whether or not it
      // changed. Other members whose grants changed hear of it at their next heartbeat.
      Rebalance(group, now);
      Fill(key, group, member, &one);
      Collect(key, group, &rows);
    }
    for (const std::string& name : request.unsubscribetopics()) {
      fs::TopicSubscription& one = *reply->add_subscriptions();
      one.set_topic(name);
      const Key key = KeyOf(stream, request.listenergrpid(), listener, name);
      const auto found = groups_.find(key);
      if (found == groups_.end() || !found->second.members.contains(listener)) {
        // Leaving a topic that the listener does not hold is no error; the answer still carries a
        // fresh number, or 1 when there is no such group.
        one.set_assignseqnum(found != groups_.end() ? ++found->second.seq : 1);
        continue;
      }
      Group& group = found->second;
      // Its confirmed set goes with it, so the Rebalance below can hand its partitions on without
      // waiting for an acknowledgement.
      group.members.erase(listener);
      one.set_topicuniq(group.topic.uniq);
      one.set_assignseqnum(++group.seq);
      Rebalance(group, now);
      Collect(key, group, &rows);
      // A named group stays even when empty, and with it its counter. The erase comes last because
      // `group` refers into the map.
      if (group.members.empty() && group.alone) groups_.erase(found);
    }
  }
  Write(rows);
  return Status::Ok();
}

// Confirms grants by their number. Topics, groups and members that are not known are passed over
// without an error.
Status GroupCoordinator::Acknowledge(Call& call, const fs::SubscriptionUpdateAck& ack,
                                     fs::SubscriptionUpdateAckResponse*) {
  Context context(tables_, call, table::Kind::kAtMaster);
  fs::Fid stream;
  VORN_TRY(context.WithTablet(ack.tabletfid(), [&](TableRecord& table, Tablet&) {
    stream = table.fid;
    return Status::Ok();
  }));
  const fs::MonoTime now = fs::Clock::Now();
  std::vector<Row> rows;
  {
    std::lock_guard lock(mutex_);
    for (const fs::TopicSubscription& one : ack.subscriptions()) {
      const Key key = KeyOf(stream, ack.listenergrpid(), ack.listenerid(), one.topic());
      const auto found = groups_.find(key);
      if (found == groups_.end()) continue;
      Group& group = found->second;
      const auto member = group.members.find(ack.listenerid());
      if (member == group.members.end()) continue;
      // Even an outdated acknowledgement shows that the member is alive.
      member->second.seen = now;
      // An acknowledgement of an older assignment, or of none, leaves the change announced.
      if (one.assignseqnum() < member->second.seq || member->second.seq == 0) continue;
      // The number stands for the grant, so the partitions are taken from there and not from the
      // message.
      member->second.confirmed = member->second.granted;
      member->second.acknowledged = true;
      // What the member gave up can go to others at once. If this round grants the member itself
      // something more, it is unacknowledged again and the next heartbeat says so.
      if (Rebalance(group, now)) Collect(key, group, &rows);
    }
  }
  Write(rows);
  return Status::Ok();
}

// Serves two kinds of beat. A join beat, for members made by Join, takes the next scripted answer;
// any other keeps a subscriber alive and brings it grants it has not acknowledged.
Status GroupCoordinator::Heartbeat(Call&, const fs::HeartbeatRequest& request,
                                   fs::HeartbeatResponse* reply) {
  const std::string& listener = request.listenerid();
  if (request.hbtype() == fs::HB_JOIN) {
    std::lock_guard lock(mutex_);
    if (!joined_.contains({request.listenergrpid(), listener})) return Status(ENOENT);
    // Each beat uses up one entry, in order; with the script empty the reply is an empty success.
    if (!script_.empty()) {
      *reply->mutable_joininfo() = std::move(script_.front());
      script_.pop_front();
    }
    return Status::Ok();
  }
  // Streams that are gone answer for themselves; the others by their groups.
  std::vector<std::pair<fs::Fid, Status>> streams;
  for (const fs::FidMsg& fid : request.streamfids()) {
    const fs::Fid stream = fs::Fid::From(fid);
    // The store is asked before mutex_ is taken, and each stream's result is kept, so that one bad
    // stream does not fail the others.
    streams.emplace_back(stream, tables_.store.With(stream, [](TableRecord& table) {
      return table.attr.isstream() ? Status::Ok() : Status(EINVAL);
    }));
  }
  const fs::MonoTime now = fs::Clock::Now();
  std::vector<Row> rows;
  {
    std::lock_guard lock(mutex_);
    // A listener that is in no group on any stream gets this for the whole call, before any stream
    // is reported.
    if (!Known(request.listenergrpid(), listener)) return Status(ENOENT);
    for (const auto& [stream, checked] : streams) {
      fs::SubscriptionResponse news;
      stream.CopyTo(news.mutable_fid());
      if (!checked.ok()) {
        news.set_status(checked.code());
        *reply->add_subscrresponses() = std::move(news);
        continue;
      }
      for (auto& [key, group] : groups_) {
        if (key.stream != stream ||
            key.group != KeyOf(stream, request.listenergrpid(), listener, key.topic).group) {
          continue;
        }
        const auto member = group.members.find(listener);
        if (member == group.members.end()) continue;
        member->second.seen = now;
        // No timer runs, so the silence of other members is noticed here, when somebody else's
        // request rebalances the group.
        if (Rebalance(group, now)) Collect(key, group, &rows);
        if (!member->second.acknowledged)
          Fill(key, group, member->second, news.add_subscriptions());
      }
      // A stream without news is left out of the reply.
      if (news.subscriptions_size() > 0) *reply->add_subscrresponses() = std::move(news);
    }
  }
  Write(rows);
  return Status::Ok();
}

// The tablet is only checked for being served here; nothing is read from it. Member numbers are
// shared by all groups, and the pair of group and member is what a join beat must present later.
Status GroupCoordinator::Join(Call& call, const fs::JoinGroupRequest& request,
                              fs::JoinGroupResponse* reply) {
  Context context(tables_, call, table::Kind::kAtMaster);
  VORN_TRY(context.WithTablet(request.metatabletfid(),
                              [](TableRecord&, Tablet&) { return Status::Ok(); }));
  std::lock_guard lock(mutex_);
  const std::string member = "member-" + std::to_string(++members_);
  joined_.insert({request.joindesc().groupid(), member});
  reply->set_memberid(member);
  reply->set_joinstatus(fs::STATUS_OK);
  return Status::Ok();
}

// Replaces whatever was left of an earlier script.
void GroupCoordinator::ScriptJoinInfos(std::vector<fs::JoinGroupInfo> infos) {
  std::lock_guard lock(mutex_);
  script_.assign(std::make_move_iterator(infos.begin()), std::make_move_iterator(infos.end()));
}

// The tag goes out with the next grant that is sent; setting it announces nothing by itself.
void GroupCoordinator::SetTopicTag(const fs::Fid& stream, const std::string& topic,
                                   const fs::QuorelTopicMetaEntryTag& tag) {
  std::lock_guard lock(mutex_);
  tags_[{stream, topic}] = tag;
}

// Lists what members were last granted, acknowledged or not, with an empty list for a member that
// has none. The group name is used as the key as it stands, without KeyOf.
std::map<std::string, std::vector<int32_t>> GroupCoordinator::Holders(
    const fs::Fid& stream, const std::string& group, const std::string& topic) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<int32_t>> holders;
  const auto found = groups_.find({stream, group, topic});
  if (found == groups_.end()) return holders;
  for (const auto& [id, member] : found->second.members) {
    holders[id].assign(member.granted.begin(), member.granted.end());
  }
  return holders;
}

}  // namespace vorn::standin
