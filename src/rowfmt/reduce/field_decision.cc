/*
 * Works out from all versions of one field which type it has, its create, update and delete times,
 * and which values it is made from. DecideType goes over the versions first and settles the type,
 * the winning update and the delete time; Collect then goes over them again and takes those that
 * fit. This needs two passes, because a later version can still change the type or raise the
 * delete time by which an earlier one is judged.
 */
#include "rowfmt/reduce/field_decision.h"

#include <algorithm>
#include <utility>

namespace vorn::fs {
namespace {

void Raise(TimeAndUniq& time, TimeAndUniq floor) { time = std::max(time, floor); }

// The newest update time of each kind of value.
struct NewestUpdates {
  TimeAndUniq& Of(DocType type) {
    if (type == DocType::kMap) return map;
    return type == DocType::kArray ? array : scalar;
  }

  TimeAndUniq map;
  TimeAndUniq array;
  TimeAndUniq scalar;
};

void OfferAsWinner(const DocKeyValue& version, FieldDecision& decision) {
  const DocType type = version.value.GetType();
  TimeDescriptor& times = decision.times;
  if (version.times.update_time < times.update_time) return;

  // The type changes, so the old winner's update becomes a delete: a map updated at 5 and then a
  // scalar at 8 give a delete time of 5 and an update time of 8.
  if (type != decision.type) Raise(times.delete_time, times.update_time);
  const bool tie = version.times.update_time == times.update_time;
  // At equal times the greater DocType wins, so the order of the inputs does not matter.
  decision.type = tie ? std::max(type, decision.type) : type;
  times.update_time = version.times.update_time;
}

// A partial version changes something inside a map or an array without creating it.
void SettleType(NewestUpdates created, const NewestUpdates& partial, FieldDecision& decision) {
  TimeDescriptor& times = decision.times;
  if (decision.type == DocType::kUnknown) {
    // No version creates the field, so the later of the partial changes tells the type, and a tie
    // gives a map.
    decision.type = partial.array > partial.map ? DocType::kArray : DocType::kMap;
    return;
  }

  // Takes the winner's own time out of `created`, so that the maximum below covers only the types
  // that lost, which count as deleted.
  const TimeAndUniq winner_update = std::exchange(created.Of(decision.type), {});
  Raise(times.delete_time, std::max({created.map, created.array, created.scalar}));
  // An array change later than the winner takes the field over. A map at 5 and an array change at
  // 7 give an array updated at 7 and deleted no earlier than 5.
  if (decision.type != DocType::kArray && partial.array > winner_update) {
    decision.type = DocType::kArray;
    times.update_time = partial.array;
    Raise(times.delete_time, winner_update);
  } else if (decision.type == DocType::kMap) {
    Raise(times.update_time, partial.map);
  }
}

void DecideType(FieldDecision& decision) {
  NewestUpdates created;
  NewestUpdates partial;
  for (const auto& [field, input] : decision.versions) {
    const bool creates = field->times.create_time.IsValid();
    Raise(decision.times.delete_time, field->times.delete_time);
    Raise((creates ? created : partial).Of(field->value.GetType()), field->times.update_time);
    if (creates) OfferAsWinner(*field, decision);
  }

  SettleType(created, partial, decision);
  // Without a creation to set it, the update time is that of the latest partial change.
  if (!decision.times.update_time.IsValid()) {
    decision.times.update_time = std::max(partial.map, partial.array);
  }
}

// Of scalars written at the same time, the greatest value wins.
void CollectScalar(const DocKeyValue& version, FieldDecision& decision) {
  if (version.times.update_time != decision.times.update_time) return;
  // A value that cannot be compared, or that is equal, does not displace the one already there.
  if (decision.collected.empty()) {
    decision.collected.push_back(&version);
  } else if (version.value.IsComparable() &&
             version.value.CompareTo(decision.collected.front()->value) > 0) {
    decision.collected.front() = &version;
  }
}

void Collect(FieldDecision& decision) {
  for (const FieldVersion& version : decision.versions) {
    const DocKeyValue& field = *version.field;
    if (field.value.GetType() != decision.type) continue;
    // A version updated exactly at the delete time survives: with a delete at 5, an update at 4 is
    // dropped and one at 5 is kept.
    if (field.times.update_time < decision.times.delete_time) continue;

    // Comes before the value is collected, so a scalar that loses on its update time can still
    // supply the create time. Of equal create times the first input's stays.
    const TimeAndUniq created = field.times.create_time;
    if (created.IsValid() &&
        (decision.creator == nullptr || created < decision.times.create_time)) {
      decision.creator = &version;
      decision.times.create_time = created;
    }
    if (field.value.IsDocument()) {
      decision.collected.push_back(&field);
    } else {
      CollectScalar(field, decision);
    }
  }
}

}  // namespace

FieldDecision DecideField(std::span<const FieldVersion> versions, TimeAndUniq parent_delete_time) {
  // Starting from the parent's delete time lets a delete of the parent hide the field's older
  // versions.
  FieldDecision decision{.versions = versions,
                         .parent_delete_time = parent_delete_time,
                         .times = {.delete_time = parent_delete_time}};
  DecideType(decision);
  Collect(decision);
  return decision;
}

}  // namespace vorn::fs
