#pragma once

// The rows of one tablet: those put one by one, kept by key, and the sorted runs that imports of
// segment files added, whose rows stay in the files' bytes until a read asks for them. Reads merge
// the two in key order; of one key, the blocks of all of them, ordered by their put time, so that
// newer writes go over older imports and later imports over earlier ones. Not thread-safe: the
// table store's lock guards it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/table/segment_reader.h"

namespace vorn::standin::table {

// One family's block of one put.
struct StoredBlock {
  int32_t cfid = 0;
  std::string bytes;
  int64_t put_time = 0;  // Orders the puts of a table; the time of what the bytes leave untimed,
  uint32_t uniq = 0;     // with this uniquifier,
  int64_t own_time = 0;  // unless a document's put named a time of its own (when not 0).
};

// A family of a row as reads have merged it, for one projection, with what it was made of.
struct MergedFamily {
  size_t blocks = 0;       // The row's number of blocks then,
  int64_t newest_put = 0;  // and the put time of its newest.
  std::string bytes;
};

// A row as it was put: each put's block of each family, oldest first.
struct StoredRow {
  std::vector<StoredBlock> blocks;
  // Families that reads merged, by family and projection; dropped whenever the row is changed
  // (TabletRows::Own) or its blocks are made anew.
  mutable std::map<std::string, MergedFamily> merged;
  // What a plain read (all families, no columns, times or deletes) of this many versions found,
  // which a later one takes while the row has that many blocks and that newest put: every family
  // of the row in one block that merged into itself, so that the blocks are the read as they
  // stand; or, kept by a get, what the merge gave. Dropped with `merged`.
  struct ReadsAsStored {
    size_t blocks = 0;
    int64_t newest_put = 0;
    int32_t versions = 0;
    // When the merge is not the blocks: its families one after another, and the id and length of
    // each.
    std::optional<std::string> merge;
    std::vector<std::pair<int32_t, size_t>> families;
  };
  mutable std::optional<ReadsAsStored> reads_as_stored;
  // What runs imported up to this time hold of the key is in `blocks` already, or was deleted.
  int64_t imports_taken = 0;
  bool erased = false;  // Stands only for the deletion of what those runs hold.

  size_t Bytes() const;
};

// An imported segment file. Its values all have the import's put time.
struct SortedRun {
  SegmentFile file;
  SegmentLayout layout;
  std::string first;  // Its first and last keys.
  std::string last;
  int64_t time = 0;
};

struct RowTotals {
  uint64_t rows = 0;
  uint64_t bytes = 0;  // Of keys and blocks.
};

class TabletRows {
 public:
  class Cursor;

  using Rows = std::map<std::string, StoredRow>;

  // Where the row that Find last found lies, for rows read in key order: the next key is tried
  // there first. Good while no row is erased.
  struct FindHint {
    Rows::const_iterator next;
    bool set = false;
  };

  // The row as reads see it, or null when there is none. It may be built in `scratch`.
  const StoredRow* Find(const std::string& key, StoredRow& scratch, FindHint* hint = nullptr) const;

  bool Contains(const std::string& key) const {
    StoredRow scratch;
    return Find(key, scratch) != nullptr;
  }

  // The rows from `start` on, in key order.
  Cursor From(const std::string& start) const;

  // The entry of a row that may be new, made before the store's lock is taken.
  using Entry = Rows::node_type;
  static Entry MakeEntry(std::string key);

  // The row of `key` to be changed in place, made if there is none. What runs hold of it is
  // taken into it first.
  StoredRow& Own(const std::string& key);
  // The same with the entry of a new row ready, which is taken when there is none, so that
  // nothing is allocated then. A row that goes in right after one that this call put in lately
  // is linked in there, without a search from the tree's root.
  StoredRow& Own(Entry entry);

  // The row is gone, also from what reads see of the runs.
  void Erase(const std::string& key);

  // Adds a run whose keys lie in [start, end), an empty end for no bound.
  void Import(std::shared_ptr<const SortedRun> run, const std::string& start,
              const std::string& end);

  // Moves the rows at and above `at` into the result.
  TabletRows SplitOff(const std::string& at);

  // Takes in the rows of the tablet above.
  void Absorb(TabletRows&& upper);

  // Counted over what reads see, and kept until the rows change.
  RowTotals Totals() const;

  // The key of the row that halves the rows, when there are at least two.
  std::optional<std::string> MiddleKey() const;

 private:
  // A run, as far as it lies in this tablet: [lower, upper), an empty upper for no bound.
  struct RunRef {
    std::shared_ptr<const SortedRun> run;
    std::string lower;
    std::string upper;

    bool MayHold(const std::string& key) const;
  };

  // The blocks that the runs hold of `key` and that `row` has not taken, appended to `blocks`.
  void AddRunBlocks(const std::string& key, const StoredRow* row,
                    std::vector<StoredBlock>* blocks) const;
  bool RunsMayHold(const std::string& key) const;
  int64_t LatestImport() const;
  StoredRow& Owned(Rows::iterator row);  // Takes what the runs hold of it.

  // The rows that Own(Entry) put in last, one for each sequence of ascending keys that puts
  // follow (keys led by a few salts, say, or rows of a request in key order), each with the row
  // after it: the next key of a sequence goes in between. A search from the root of a tree of
  // millions of rows, or a step up it to the next row, mostly misses the caches. In key order, and
  // valid while rows come and go only through Own(Entry), so dropped when any other change does;
  // neither copied nor moved with the rows.
  struct LastPut {
    static constexpr size_t kMost = 64;
    struct Put {
      Rows::iterator row;
      Rows::iterator next;
      uint64_t tick = 0;  // When a row went in after it last; the oldest goes to make room.
    };

    LastPut() = default;
    LastPut(const LastPut&) {}
    LastPut& operator=(const LastPut&) {
      puts.clear();
      return *this;
    }

    std::vector<Put> puts;
    uint64_t tick = 0;
    size_t latest = 0;  // The place of the one put into last.
  };
  // Where `row`, just found by a search, goes among the last puts.
  void AddLastPut(Rows::iterator row);

  Rows own_;
  LastPut last_put_;
  std::vector<RunRef> runs_;
  mutable std::optional<RowTotals> totals_;
};

// Rows in key order, each with the merged blocks of its key; deleted rows are passed over.
// Reads the runs a block at a time, and each run only once the rows come near it. Valid while the
// rows do not change.
class TabletRows::Cursor {
 public:
  bool Valid() const { return valid_; }
  const std::string& key() const { return key_; }
  const StoredRow& row() const { return *current_; }
  void Next();

 private:
  friend class TabletRows;

  // Where one run stands: its next row, once a block of it is read.
  struct RunPlace {
    const RunRef* ref = nullptr;
    std::string from;  // The least key that the run may give.
    size_t block = 0;
    std::vector<SegmentRow> rows;
    size_t next = 0;
    bool opened = false;
    bool done = false;
  };

  Cursor(const TabletRows& rows, const std::string& start);
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Each is false when the run has no more rows for this tablet.
  static bool Open(RunPlace& place);
  static bool Advance(RunPlace& place);
  static bool Check(RunPlace& place);
  static bool Finish(RunPlace& place);
  // The run's next key, or the least it may have when not read yet; null when it has no more.
  static const std::string* KeyOf(const RunPlace& place);
  void Settle();  // Makes the smallest key that has blocks the current row.

  const TabletRows* rows_;
  std::map<std::string, StoredRow>::const_iterator own_;
  std::vector<RunPlace> places_;
  bool valid_ = false;
  std::string key_;
  const StoredRow* current_ = &row_;
  StoredRow row_;
};

}  // namespace vorn::standin::table
