#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "rowfmt/doc/document.h"

// The row index of a large document lists places where a reader can begin: the path of a field,
// the offset of its record, and the times of the field and of those around it.

namespace vorn::fs {

class RowIndexEntry;
class RowIndexHeader;
class RowIndexNodeInfo;

// Entries lie more than this many bytes apart. Process-wide.
inline std::atomic<uint32_t> kRowIndexInterval = 65536;

// Joins the components of a row-index key. It sorts below every other byte, so keys ascend.
inline constexpr char kRowIndexSeparator = '\0';

// The key of `field` inside the fields `enclosing`, outermost first. Empty if it gets none: if it
// is or lies in an array or, without `force`, if its own key is empty.
std::string getStackKey(std::span<const DocKeyValue* const> enclosing, const DocKeyValue& field,
                        bool force = false);

// A dotted field path in the form of a row-index key.
std::string convertToComparable(std::string_view path);

// The number of documents from the root down to the one that holds the key's field, plus one.
size_t getNumLevels(std::string_view key);

// The index of one document, which the writer fills.
class RowIndexInfo {
 public:
  RowIndexInfo();
  ~RowIndexInfo();

  // There is one entry for each key. Its node infos are the times of the field, and then those of
  // the enclosing fields from the outermost.
  const std::vector<std::string>& keys() const { return rowIdxKeys_; }
  const RowIndexEntry& entry(size_t i) const { return *entries_[i]; }
  const RowIndexHeader& header() const { return *header_; }

  // Prints to standard output.
  void printRowIdx() const;

  // For the writer, which brackets every field outside arrays with PushAndSave and Pop.
  void SetHeader(Document& root);
  bool PushAndSave(const DocKeyValue& field, uint32_t offset);  // True if it saved an entry.
  void Pop() { field_stack_.pop_back(); }

 private:
  bool Save(const DocKeyValue& field, uint32_t offset);

  std::vector<std::string> rowIdxKeys_;
  std::vector<std::unique_ptr<RowIndexEntry>> entries_;
  std::unique_ptr<RowIndexHeader> header_;
  std::vector<const DocKeyValue*> field_stack_;
  uint32_t last_saved_offset_ = 0;
};

TimeDescriptor TimesOf(const RowIndexNodeInfo& node);

// Fills `header` from the front of a serialised document. A failure leaves it as it was.
Status ParseRowIndexHeaderFromRowCol(ByteReader& reader, RowIndexHeader* header);
Status DecodeRowIndexHeader(std::string_view serialized, RowIndexHeader* header);

// Gives a root the row time, the times and the has-deletes bit of `header`.
void ParseFromRowIndexHeader(Document& root, const RowIndexHeader& header);

// These make a root that has a header and no fields.
Document* DecodeJsonDocFromRowIndexHeader(Arena& arena, const RowIndexHeader& header);
Document* ParseDocumentHeader(Arena& arena, Document& source);

}  // namespace vorn::fs
