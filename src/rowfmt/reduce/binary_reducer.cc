/*
 * Merges several ordered cell streams of one row into a single stream. Each input gets a cursor,
 * and CellMerge first takes the row-level deletes off the front of all of them, then goes column
 * by column, gathering a column's deletes before it picks versions newest first. That order
 * matters, since the deletes met so far decide which versions are live and which column deletes
 * are worth writing. A malformed input makes the whole merge return kRowColError, possibly after
 * earlier columns have already gone to the emitter.
 */
#include "rowfmt/reduce/binary_reducer.h"

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "rowfmt/cell/rowcol_parser.h"
#include "rowfmt/reduce/delete_list.h"
#include "rowfmt/reduce/reduce_emitter.h"

namespace vorn::fs {
namespace {

constexpr auto kAll = RowColDeleteList::DeleteTypeAll;
constexpr auto kExact = RowColDeleteList::DeleteTypeExact;

// A merge's place in one input. A malformed input acts as if it had ended there.
class CellCursor {
 public:
  CellCursor(const ReducerInput& input, int32_t index) : ctx_{.reader = ByteReader(input.bytes)} {
    if (input.time.is_set) ctx_.defaults = input.time;
    // Ranks fall as the index rises: 0 for the first input, -1 for the second, and so on.
    ctx_.defaults.input_rank = -index;
    // Puts the cursor on its first column or entry, so callers can test it without a step of their
    // own.
    Next();
  }

  bool ok() const { return ctx_.reader.ok(); }
  bool AtColumn() const { return ok() && ctx_.state == State::kColumn; }
  bool AtEntry() const { return ok() && ctx_.state == State::kValue; }
  std::string_view qualifier() const { return ctx_.qualifier; }
  const CellEntry& entry() const { return ctx_.entry; }

  // The base that this input suggests for the output; 0 if none.
  int64_t SuggestedBase() const {
    // A positive default entry time goes ahead of the base time found in the stream.
    return ctx_.defaults.entry_time > 0 ? ctx_.defaults.entry_time : ctx_.base_time;
  }

  void Next() {
    // Set before the step, because leaving a column header is what puts the cursor inside a
    // column. It stays set, so row-level entries are accepted only ahead of the first column.
    in_column_ = in_column_ || AtColumn();
    // Version bases are passed over here, so callers need to deal only with columns, entries and
    // the end.
    while (RowColParseNext(ctx_) == 0 && ctx_.state == State::kVersionBase) {
    }
    // An entry of a kind that does not belong at this level counts as malformed input.
    if (AtEntry() && !InPlace(entry().kind)) ctx_.reader.Reject();
  }

  void SkipColumn() {
    // The first step leaves the column header, where AtEntry is false; testing before it would
    // leave the cursor where it is.
    do {
      Next();
    } while (AtEntry());
  }

 private:
  using State = RowColParseCtx::State;

  bool InPlace(CellKind kind) const {
    // A column may hold every kind but the row marker. Ahead of the columns an exact delete is
    // refused, since it has no column to apply to.
    if (in_column_) return kind != CellKind::kRowMarker;
    return kind == CellKind::kRowMarker || kind == CellKind::kDelete;
  }

  RowColParseCtx ctx_;
  bool in_column_ = false;
};

// Of two copies of one version, whether the one from the later input wins.
bool LaterCopyWins(const CellEntry& later, const CellEntry& earlier) {
  const int order = CompareWrites(later.time, earlier.time);
  // With equal write order the greater payload wins from either side: "b" beats "a" whichever
  // input holds it. Equal payloads go to the later input, which leaves the value the same.
  return order != 0 ? order > 0 : later.payload >= earlier.payload;
}

// One call of Reduce.
class CellMerge {
 public:
  CellMerge(const BinaryReduceOptions& options, std::span<const ReducerInput> inputs)
      : options_(options) {
    cursors_.reserve(inputs.size());
    for (const ReducerInput& input : inputs) {
      cursors_.emplace_back(input, static_cast<int32_t>(cursors_.size()));
    }
  }

  int Run(RowMeta* meta, const ByteSink& sink) {
    // Every input gives up its row deletes before a column is merged, because a delete in the last
    // input can hide a version in the first.
    for (CellCursor& cursor : cursors_) {
      ReduceRowDeletes(cursor);
    }
    if (!ok()) return kRowColError;

    // Only what is written is folded. `row_deletes_` stays whole, because a delete that is not
    // kept must still hide versions. The emitter gets a span into `kept`, so `kept` must outlive
    // it.
    const RowColDeleteList kept = KeptDeletes(row_deletes_, nullptr);
    ReduceEmitterV2 emitter(sink, {.base_time = OutputBase(),
                                   .row_deletes = kept.entries(kAll),
                                   .time_range = options_.time_range,
                                   .meta = meta});
    ReduceMap(emitter);
    if (!ok()) return kRowColError;
    emitter.EndRow();
    return 0;
  }

 private:
  bool ok() const { return std::ranges::all_of(cursors_, &CellCursor::ok); }

  void UpdateMaxEntryTm(const RowColTime& time) const {
    if (options_.max_entry_time == nullptr) return;
    // A cell without an entry time counts as written at its cell time.
    const TimeAndUniq written = time.entry_time != 0 ? TimeAndUniq{time.entry_time, time.uniq}
                                                     : TimeAndUniq{time.cell_time, 0};
    *options_.max_entry_time = std::max(*options_.max_entry_time, written);
  }

  std::optional<int64_t> OutputBase() const {
    if (!options_.time_mode) return std::nullopt;
    // The first input with a suggestion decides, even if a later one suggests a greater base. The
    // wall clock serves only when none does.
    for (const CellCursor& cursor : cursors_) {
      if (cursor.SuggestedBase() != 0) return cursor.SuggestedBase();
    }
    return Millis(Seconds(Clock::WallSeconds())).count();
  }

  // `wider` is the row's list when a column's deletes are folded, so that a column delete already
  // covered by a row delete is not written as well.
  RowColDeleteList KeptDeletes(const RowColDeleteList& met, const RowColDeleteList* wider) const {
    if (!options_.keep_deletes) return {};
    return met.Fold(wider, {.min_cell_time = options_.oldest_kept_time,
                            .min_entry_time = options_.delete_purge_time,
                            .keep_all = options_.time_mode});
  }

  // Leaves the cursor on its first column, or at its end.
  void ReduceRowDeletes(CellCursor& cursor) {
    for (; cursor.AtEntry(); cursor.Next()) {
      // The other kind that gets this far is the row marker, which is not carried over.
      if (cursor.entry().kind != CellKind::kDelete) continue;
      UpdateMaxEntryTm(cursor.entry().time);
      row_deletes_.Add(cursor.entry().time, kAll);
    }
  }

  void ReduceMap(ReduceEmitterV2& emitter) {
    if (options_.columns.empty()) {
      // ReduceColumn moves each cursor on this qualifier past the column, so every round makes
      // progress.
      while (const std::optional<std::string_view> qualifier = SmallestQualifier()) {
        if (!ReduceColumn(*qualifier, emitter)) return;
      }
    }
    // Cursors only move forward, which is why the columns must ascend: after "b", a request for
    // "a" would find it already skipped.
    for (const std::string_view qualifier : options_.columns) {
      if (!ReduceColumn(qualifier, emitter)) return;
    }
  }

  std::optional<std::string_view> SmallestQualifier() const {
    std::optional<std::string_view> smallest;
    for (const CellCursor& cursor : cursors_) {
      if (!cursor.AtColumn()) continue;
      if (!smallest || cursor.qualifier() < *smallest) smallest = cursor.qualifier();
    }
    return smallest;
  }

  // Only the cursors that hold this column stand on an entry while it is merged.
  bool ReduceColumn(std::string_view qualifier, ReduceEmitterV2& emitter) {
    column_deletes_ = {};
    for (CellCursor& cursor : cursors_) {
      // Passes over columns that were not asked for. When all columns are merged it does nothing,
      // as the qualifier is then the smallest one.
      while (cursor.AtColumn() && cursor.qualifier() < qualifier) {
        cursor.SkipColumn();
      }
      if (cursor.AtColumn() && cursor.qualifier() == qualifier) ReduceCellDeletes(cursor);
    }
    if (!ok()) return false;

    emitter.BeginColumn(qualifier);
    EmitCellDeletes(emitter);
    ReduceValues(qualifier, emitter);
    if (!ok()) return false;
    emitter.EndColumn();
    return true;
  }

  // Moves from a column's header past its leading deletes.
  void ReduceCellDeletes(CellCursor& cursor) {
    // The first step leaves the column header. Afterwards the cursor is on the first value, or
    // past the column if that held only deletes.
    for (cursor.Next(); cursor.AtEntry() && IsDelete(cursor.entry().kind); cursor.Next()) {
      const CellEntry& entry = cursor.entry();
      UpdateMaxEntryTm(entry.time);
      // A covering delete reaches below its own cell time, so it counts whatever that time is. An
      // exact one from `max_cell_time` up could only hide a version that is not written anyway.
      if (entry.kind == CellKind::kDelete) {
        column_deletes_.Add(entry.time, kAll);
      } else if (entry.time.cell_time < options_.max_cell_time) {
        column_deletes_.Add(entry.time, kExact);
      }
    }
  }

  // Deletes are written ahead of the values, which is where ReduceCellDeletes looks for them when
  // the output is merged again.
  void EmitCellDeletes(ReduceEmitterV2& emitter) const {
    const RowColDeleteList kept = KeptDeletes(column_deletes_, &row_deletes_);
    for (const RowColTime& time : kept.entries(kAll)) {
      emitter.Add({.kind = CellKind::kDelete, .time = time});
    }
    for (const RowColTime& time : kept.entries(kExact)) {
      emitter.Add({.kind = CellKind::kDeleteExact, .time = time});
    }
  }

  void ReduceValues(std::string_view qualifier, ReduceEmitterV2& emitter) {
    int32_t counted = 0;
    // The search moves cursors too, so ok() is tested after it; otherwise a failed input would
    // just drop out and an older version could pass for the newest.
    for (CellCursor* newest; (newest = NewestVersion()) != nullptr && ok(); newest->Next()) {
      const CellEntry& version = newest->entry();
      const int64_t time = version.time.cell_time;
      // A filtered version takes up no place in the limits. With `max_versions` 2 and versions at
      // 9, 8 and 7, of which 8 is filtered, 9 and 7 are written.
      if (Filtered(qualifier, version) || !WithinLimits(time, counted)) continue;
      ++counted;
      if (time >= options_.min_cell_time) emitter.Add(version);
    }
  }

  // The cursor on the newest live version left in the column. Its other copies are consumed.
  CellCursor* NewestVersion() {
    CellCursor* best = nullptr;
    for (CellCursor& cursor : cursors_) {
      if (!SeekLiveVersion(cursor)) continue;
      const int64_t time = cursor.entry().time.cell_time;
      // With three inputs at 5, 7 and 7, the second takes over from the first and the third ties
      // with it, so one copy of 7 is consumed here. The input at 5 keeps its place for a later
      // round.
      if (best == nullptr || time > best->entry().time.cell_time) {
        best = &cursor;
      } else if (time == best->entry().time.cell_time) {
        CellCursor* loser = &cursor;
        // The swap makes `loser` the cursor that lost, whichever it was, so that the one to be
        // returned is not moved.
        if (LaterCopyWins(cursor.entry(), best->entry())) std::swap(best, loser);
        loser->Next();
      }
    }
    return best;
  }

  // Deletes among the values come too late to have any effect.
  bool SeekLiveVersion(CellCursor& cursor) const {
    for (; cursor.AtEntry(); cursor.Next()) {
      const CellEntry& entry = cursor.entry();
      if (IsDelete(entry.kind)) continue;
      // Done before the delete check, so hidden versions raise the maximum too. Looking at the
      // same entry again in a later round changes nothing.
      UpdateMaxEntryTm(entry.time);
      if (!row_deletes_.Matches(entry.time) && !column_deletes_.Matches(entry.time)) return true;
    }
    return false;
  }

  bool Filtered(std::string_view qualifier, const CellEntry& version) const {
    return options_.filter && options_.filter({qualifier, version.value(), version.time.cell_time,
                                               options_.filter_value});
  }

  bool WithinLimits(int64_t time, int32_t counted) const {
    if (time >= options_.max_cell_time || counted >= options_.max_versions) return false;
    // Say `min_versions` is 2 and `oldest_kept_time` is 100: of versions at 90, 80 and 70 the
    // first two pass, with 0 and 1 counted before them, and 70 does not.
    return time >= options_.oldest_kept_time || counted < options_.min_versions;
  }

  const BinaryReduceOptions& options_;
  std::vector<CellCursor> cursors_;
  RowColDeleteList row_deletes_;
  RowColDeleteList column_deletes_;
};

}  // namespace

int BinaryRowColReducerV2::Reduce(std::span<const ReducerInput> inputs, RowMeta* meta,
                                  const ByteSink& sink) {
  if (meta != nullptr) *meta = {.compact_times = options_.time_mode};
  // Each call gets a new CellMerge, so no cursor or delete carries over from one row to the next.
  return CellMerge(options_, inputs).Run(meta, sink);
}

}  // namespace vorn::fs
