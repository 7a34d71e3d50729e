/*
 * Merges a map of single rows with shared runs of imported rows, leaving a run's rows out of the
 * map until one is to be changed. The two are tied by `imports_taken`: a run counts for a row only
 * if its time is later, so blocks already taken in are not added twice and a deletion hides older
 * imports. Find applies this to one key, Owned makes the merge lasting before a change, and the
 * cursor applies it along the keys in order.
 */
#include "standin/table/tablet_rows.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vorn::standin::table {
namespace {

void SortByTime(std::vector<StoredBlock>* blocks) {
  std::ranges::stable_sort(*blocks, {}, &StoredBlock::put_time);
}

void AppendValues(SegmentRow&& row, int64_t time, std::vector<StoredBlock>* blocks) {
  for (SegmentValue& value : row.values) {
    blocks->push_back({value.familyId, std::move(value.bytes), time});
  }
}

bool Below(const std::string& key, const std::string& upper) {
  return upper.empty() || key < upper;
}

}  // namespace

size_t StoredRow::Bytes() const {
  size_t bytes = 0;
  for (const StoredBlock& block : blocks) bytes += block.bytes.size();
  return bytes;
}

bool TabletRows::RunRef::MayHold(const std::string& key) const {
  return lower <= key && Below(key, upper) && run->first <= key && key <= run->last &&
         SegmentMayContain(run->layout, key);
}

bool TabletRows::RunsMayHold(const std::string& key) const {
  return std::ranges::any_of(runs_, [&](const RunRef& ref) { return ref.MayHold(key); });
}

int64_t TabletRows::LatestImport() const {
  int64_t latest = 0;
  for (const RunRef& ref : runs_) latest = std::max(latest, ref.run->time);
  return latest;
}

void TabletRows::AddRunBlocks(const std::string& key, const StoredRow* row,
                              std::vector<StoredBlock>* blocks) const {
  const int64_t taken = row == nullptr ? 0 : row->imports_taken;
  for (const RunRef& ref : runs_) {
    if (ref.run->time <= taken || !ref.MayHold(key)) continue;
    // The import checked every block and the run's bytes never change, so this read succeeds.
    fs::Result<std::optional<SegmentRow>> found =
        FindSegmentRow(ref.run->file, ref.run->layout, key);
    if (found.ok() && found->has_value()) AppendValues(std::move(**found), ref.run->time, blocks);
  }
}

const StoredRow* TabletRows::Find(const std::string& key, StoredRow& scratch,
                                  FindHint* hint) const {
  // The hint serves when the key is that of the very next row; otherwise a search follows, and a
  // miss clears `set`.
  const bool next =
      hint != nullptr && hint->set && hint->next != own_.end() && hint->next->first == key;
  const auto own = next ? hint->next : own_.find(key);
  if (hint != nullptr) {
    hint->set = own != own_.end();
    if (hint->set) hint->next = std::next(own);
  }
  const StoredRow* row = own == own_.end() ? nullptr : &own->second;
  const bool exists = row != nullptr && !row->erased;
  if (!RunsMayHold(key)) return exists ? row : nullptr;
  scratch.blocks.clear();
  scratch.merged.clear();
  scratch.reads_as_stored.reset();
  AddRunBlocks(key, row, &scratch.blocks);
  if (scratch.blocks.empty()) return exists ? row : nullptr;
  // A deleted row has no blocks, so after a deletion just the later imports are seen.
  if (row != nullptr) {
    scratch.blocks.insert(scratch.blocks.begin(), row->blocks.begin(), row->blocks.end());
  }
  SortByTime(&scratch.blocks);
  return &scratch;
}

TabletRows::Entry TabletRows::MakeEntry(std::string key) {
  Rows made;
  return made.extract(made.try_emplace(std::move(key)).first);
}

StoredRow& TabletRows::Own(const std::string& key) {
  const auto [row, made] = own_.try_emplace(key);
  if (made) last_put_.puts.clear();  // It may have come between a last put and its next row.
  return Owned(row);
}

StoredRow& TabletRows::Own(Entry entry) {
  const std::string& key = entry.key();
  std::vector<LastPut::Put>& puts = last_put_.puts;
  const auto fits = [&](const LastPut::Put& put) {
    return put.row->first < key && (put.next == own_.end() || key < put.next->first);
  };
  // Most often the row goes in after the one put just before it.
  auto before = puts.begin() + static_cast<ptrdiff_t>(std::min(last_put_.latest, puts.size()));
  if (before == puts.end() || !fits(*before)) {
    const auto after = std::ranges::partition_point(
        puts, [&](const LastPut::Put& put) { return put.row->first < key; });
    if (after != puts.end() && after->row->first == key) {
      after->tick = ++last_put_.tick;
      last_put_.latest = static_cast<size_t>(after - puts.begin());
      return Owned(after->row);
    }
    // The puts are in key order, so the one just below the key is the only one whose gap can hold
    // it.
    before = after != puts.begin() && fits(*std::prev(after)) ? std::prev(after) : puts.end();
  }
  Rows::iterator at;
  if (before != puts.end()) {
    // In the sequence of that row: it gives its place to this one, which keeps them in order.
    at = own_.insert(before->next, std::move(entry));
    // `next` stays right, as the new row went in directly before it. From row "b" with next "f",
    // putting "d" gives "d" with next "f", and "e" then fits the same way.
    before->row = at;
    before->tick = ++last_put_.tick;
    last_put_.latest = static_cast<size_t>(before - puts.begin());
  } else {
    // No remembered gap holds this key, so a new row here leaves each `next` correct. If the map
    // already has the key, the position is that of the existing row.
    at = own_.insert(std::move(entry)).position;
    AddLastPut(at);
  }
  return Owned(at);
}

void TabletRows::AddLastPut(Rows::iterator row) {
  std::vector<LastPut::Put>& puts = last_put_.puts;
  if (puts.size() == LastPut::kMost) {
    puts.erase(std::ranges::min_element(puts, {}, &LastPut::Put::tick));
  }
  const auto place = std::ranges::partition_point(
      puts, [&](const LastPut::Put& put) { return put.row->first < row->first; });
  last_put_.latest = static_cast<size_t>(place - puts.begin());
  puts.insert(place, {row, std::next(row), ++last_put_.tick});
}

StoredRow& TabletRows::Owned(Rows::iterator at) {
  // Reset before the caller changes the row, so that change must be finished before Totals runs
  // again.
  totals_.reset();
  const std::string& key = at->first;
  StoredRow& row = at->second;
  const int64_t latest = LatestImport();
  if (latest > row.imports_taken && RunsMayHold(key)) {
    AddRunBlocks(key, &row, &row.blocks);
    SortByTime(&row.blocks);
  }
  // Raised even when no run held the key, so that later reads skip those runs for this row.
  row.imports_taken = std::max(row.imports_taken, latest);
  row.erased = false;
  row.merged.clear();
  row.reads_as_stored.reset();
  return row;
}

void TabletRows::Erase(const std::string& key) {
  totals_.reset();
  if (RunsMayHold(key)) {
    // The run keeps its bytes, so an empty row marks the deletion. If the latest import was at
    // 500, runs up to 500 stay hidden, and one imported at 700 shows again.
    own_[key] = StoredRow{.imports_taken = LatestImport(), .erased = true};
  } else {
    own_.erase(key);
  }
  last_put_.puts.clear();
}

void TabletRows::Import(std::shared_ptr<const SortedRun> run, const std::string& start,
                        const std::string& end) {
  totals_.reset();
  runs_.push_back({std::move(run), start, end});
}

TabletRows TabletRows::SplitOff(const std::string& at) {
  TabletRows upper;
  upper.own_.insert(own_.lower_bound(at), own_.end());
  own_.erase(own_.lower_bound(at), own_.end());
  last_put_.puts.clear();
  std::vector<RunRef> kept;
  for (RunRef& ref : runs_) {
    // Both halves share the run and differ in their bounds. Cutting a run without an upper bound
    // at "h" gives one part from "h" on and one that ends before "h"; a part that the run's first
    // or last key rules out is dropped.
    RunRef above{ref.run, std::max(ref.lower, at), ref.upper};
    if (Below(above.lower, above.upper) && above.lower <= ref.run->last) {
      upper.runs_.push_back(std::move(above));
    }
    if (Below(at, ref.upper)) ref.upper = at;
    // A plain comparison will do here, since an empty upper bound was just replaced by `at`, which
    // must not be empty.
    if (ref.lower < ref.upper && ref.run->first < ref.upper) kept.push_back(std::move(ref));
  }
  runs_ = std::move(kept);
  totals_.reset();
  return upper;
}

void TabletRows::Absorb(TabletRows&& upper) {
  // Relinks the nodes without copying rows. A run that an earlier split shared out comes back as
  // two references with adjoining bounds, so a key falls in just one of them.
  own_.merge(upper.own_);
  last_put_.puts.clear();
  upper.last_put_.puts.clear();
  std::ranges::move(upper.runs_, std::back_inserter(runs_));
  upper.runs_.clear();
  totals_.reset();
}

RowTotals TabletRows::Totals() const {
  if (totals_) return *totals_;
  RowTotals totals;
  for (Cursor row = From({}); row.Valid(); row.Next()) {
    ++totals.rows;
    totals.bytes += row.key().size() + row.row().Bytes();
  }
  totals_ = totals;
  return totals;
}

std::optional<std::string> TabletRows::MiddleKey() const {
  const uint64_t rows = Totals().rows;
  if (rows < 2) return std::nullopt;
  Cursor row = From({});
  // With 5 rows this stops at the third and with 2 at the second, so at least one row lies below
  // the key and a split there leaves neither half empty.
  for (uint64_t i = 0; i < rows / 2; ++i) row.Next();
  return row.key();
}

// The cursor is built in the caller's place: a copy would be wrong, as `current_` may point at the
// cursor's own `row_`.
TabletRows::Cursor TabletRows::From(const std::string& start) const { return Cursor(*this, start); }

TabletRows::Cursor::Cursor(const TabletRows& rows, const std::string& start)
    : rows_(&rows), own_(rows.own_.lower_bound(start)) {
  for (const RunRef& ref : rows.runs_) {
    if (Below(start, ref.upper) && start <= ref.run->last) {
      places_.push_back({.ref = &ref, .from = std::max({start, ref.lower, ref.run->first})});
    }
  }
  Settle();
}

bool TabletRows::Cursor::Open(RunPlace& place) {
  const SortedRun& run = *place.ref->run;
  place.opened = true;
  // When all keys of a block are below `from`, the search goes on in the next block.
  for (size_t block = SegmentBlockFor(run.layout, place.from); block < run.layout.index.size();
       ++block) {
    fs::Result<SegmentBlock> read = ReadSegmentBlock(run.file, run.layout, block);
    if (!read.ok()) break;
    place.block = block;
    place.rows = std::move(read->rows);
    place.next =
        static_cast<size_t>(std::ranges::lower_bound(place.rows, place.from, {}, &SegmentRow::key) -
                            place.rows.begin());
    if (place.next < place.rows.size()) return Check(place);
  }
  return Finish(place);
}

bool TabletRows::Cursor::Advance(RunPlace& place) {
  const SortedRun& run = *place.ref->run;
  if (++place.next < place.rows.size()) return Check(place);
  if (place.block + 1 >= run.layout.index.size()) return Finish(place);
  fs::Result<SegmentBlock> read = ReadSegmentBlock(run.file, run.layout, ++place.block);
  if (!read.ok() || read->rows.empty()) return Finish(place);
  place.rows = std::move(read->rows);
  place.next = 0;
  return Check(place);
}

bool TabletRows::Cursor::Check(RunPlace& place) {
  // Keys ascend, so the first one at or past the bound ends the run for this tablet.
  return Below(place.rows[place.next].key, place.ref->upper) || Finish(place);
}

bool TabletRows::Cursor::Finish(RunPlace& place) {
  place.done = true;
  place.rows.clear();
  return false;
}

const std::string* TabletRows::Cursor::KeyOf(const RunPlace& place) {
  if (place.done) return nullptr;
  return place.opened ? &place.rows[place.next].key : &place.from;
}

void TabletRows::Cursor::Settle() {
  for (;;) {
    // The smallest key. A run not yet read counts with the least key it may have, and is read
    // when that is not above the others.
    const std::string* least = nullptr;
    // Opening a run can raise its key, so the least is worked out again until no run had to be
    // opened. With a stored row "m" and a run that counts as "c" but really starts at "p", the
    // first pass opens the run and the second settles on "m".
    for (bool opened = true; opened;) {
      opened = false;
      least = own_ != rows_->own_.end() ? &own_->first : nullptr;
      for (const RunPlace& place : places_) {
        const std::string* key = KeyOf(place);
        if (key != nullptr && (least == nullptr || *key < *least)) least = key;
      }
      for (RunPlace& place : places_) {
        if (least == nullptr || place.opened || place.done || *least < place.from) continue;
        Open(place);
        opened = true;
      }
    }
    if (least == nullptr) {
      valid_ = false;
      return;
    }
    // Copied, because advancing a run below may destroy the string that `least` points to.
    key_ = *least;
    const bool own = own_ != rows_->own_.end() && own_->first == key_;
    const int64_t taken = own ? own_->second.imports_taken : 0;
    const bool exists = own && !own_->second.erased;
    current_ = own ? &own_->second : &row_;
    row_.blocks.clear();
    row_.merged.clear();
    row_.reads_as_stored.reset();
    for (RunPlace& place : places_) {
      const std::string* key = KeyOf(place);
      if (key == nullptr || *key != key_) continue;
      if (place.ref->run->time > taken) {
        if (current_ != &row_) row_.blocks = current_->blocks;
        current_ = &row_;
        AppendValues(std::move(place.rows[place.next]), place.ref->run->time, &row_.blocks);
      }
      // Also done for a run whose blocks the row had already taken, or its key would come up
      // again.
      Advance(place);
    }
    if (own) ++own_;
    if (current_ == &row_) SortByTime(&row_.blocks);
    // A deletion that no later import overrides fails this test, and the loop goes on to the next
    // key.
    if (current_ == &row_ ? !row_.blocks.empty() : exists) {
      valid_ = true;
      return;
    }
  }
}

// Settle has already moved the map's iterator and the runs past the current key, so no separate
// step is needed. At the end, another call leaves the cursor invalid.
void TabletRows::Cursor::Next() { Settle(); }

}  // namespace vorn::standin::table
