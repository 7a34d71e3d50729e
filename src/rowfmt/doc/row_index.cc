/*
 * Collects row-index entries while a writer walks a document, and moves document headers between
 * their serialised, in-memory and proto forms. PushAndSave and Pop keep `field_stack_` equal to
 * the chain of open fields, and Save draws both the key and the node infos of an entry from that
 * chain. Keys and entries sit in two parallel vectors, so they must grow together. The functions
 * for headers share no state with the index, and all of them copy times through the small Store
 * and TimeOf helpers.
 */
#include "rowfmt/doc/row_index.h"

#include <algorithm>
#include <array>

#include "proto/dbserver.pb.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::fs {
namespace {

TimeAndUniq TimeOf(const RowTime& time) { return {static_cast<int64_t>(time.time()), time.uniq()}; }

void Store(TimeAndUniq time, RowTime* out) {
  out->set_time(time.time);
  out->set_uniq(time.uniq);
}

void Store(const TimeDescriptor& times, RowIndexNodeInfo* out) {
  Store(times.create_time, out->mutable_createtime());
  Store(times.update_time, out->mutable_updatetime());
  Store(times.delete_time, out->mutable_deletetime());
}

// The has-deletes bit comes from the root times but is kept in the root's node info. The node
// infos of entries leave that bit unset.
void Store(const DocHeader& header, RowIndexHeader* out) {
  Store(header.root_times.row_time, out->mutable_baserowtime());
  Store(header.times, out->mutable_rootinfo());
  out->mutable_rootinfo()->set_hasdeletes(header.root_times.has_deletes);
}

// Update, delete and create time, each with its uniquifier.
std::array<uint64_t, 6> TimeWords(const RowIndexNodeInfo& node) {
  // The binding follows the order of TimesOf, with the create time first, while the result puts it
  // last, as the printed lines do.
  const auto [created, updated, deleted] = TimesOf(node);
  return {static_cast<uint64_t>(updated.time), updated.uniq,
          static_cast<uint64_t>(deleted.time), deleted.uniq,
          static_cast<uint64_t>(created.time), created.uniq};
}

}  // namespace

// Field "c" inside "a" and "b" gives "a\0b\0c". Only the field's own key is tested for being
// empty, so an enclosing field with an empty key still adds its separator.
std::string getStackKey(std::span<const DocKeyValue* const> enclosing, const DocKeyValue& field,
                        bool force) {
  if (field.IsArrayElement() || field.value.IsArray() || (field.key.empty() && !force)) return {};
  std::string key;
  for (const DocKeyValue* outer : enclosing) {
    if (outer->value.IsArray()) return {};
    key.append(outer->key).push_back(kRowIndexSeparator);
  }
  return key.append(field.key);
}

// "a.b" becomes "a\0b", the bytes that getStackKey makes for field "b" in "a". A dot that belongs
// to a field name is replaced too.
std::string convertToComparable(std::string_view path) {
  std::string key(path);
  std::ranges::replace(key, '.', kRowIndexSeparator);
  return key;
}

// "a" has no separator and gives 2, "a\0b" gives 3.
size_t getNumLevels(std::string_view key) {
  return std::ranges::count(key, kRowIndexSeparator) + 2;
}

RowIndexInfo::RowIndexInfo() : header_(std::make_unique<RowIndexHeader>()) {}

// Defined here because the header only declares the proto classes, and the unique_ptrs need the
// complete types to delete them.
RowIndexInfo::~RowIndexInfo() = default;

void RowIndexInfo::SetHeader(Document& root) {
  Store(DocHeader{root.root_times(), root.times()}, header_.get());
}

bool RowIndexInfo::PushAndSave(const DocKeyValue& field, uint32_t offset) {
  // Offsets must not decrease, because the unsigned difference would wrap to a large number. With
  // the last entry at 0 and an interval of 65,536, offset 65,536 saves nothing and 65,537 does.
  // Save runs before the push, or the field would count as its own parent and its name would stand
  // in the key twice.
  const bool saved = offset - last_saved_offset_ > kRowIndexInterval && Save(field, offset);
  // Pushed whether or not an entry was saved, since Pop always removes one. The stack holds bare
  // pointers, so the field must stay in place until then.
  field_stack_.push_back(&field);
  return saved;
}

bool RowIndexInfo::Save(const DocKeyValue& field, uint32_t offset) {
  std::string key = getStackKey(field_stack_, field);
  // `last_saved_offset_` stays as it was, so the next field that does get a key can take the
  // entry.
  if (key.empty()) return false;

  auto entry = std::make_unique<RowIndexEntry>();
  entry->set_offset(offset);
  Store(field.times, entry->add_nodeinfos());
  for (const DocKeyValue* outer : field_stack_) {
    Store(outer->times, entry->add_nodeinfos());
  }
  rowIdxKeys_.push_back(std::move(key));
  entries_.push_back(std::move(entry));
  last_saved_offset_ = offset;
  return true;
}

void RowIndexInfo::printRowIdx() const {
  const RowTime& base = header_->baserowtime();
  const RowIndexNodeInfo& root = header_->rootinfo();
  const auto [ru, ruu, rd, rdu, rc, rcu] = TimeWords(root);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& key = rowIdxKeys_[i];
    std::string line = StrFormat(" Entry %d - key: ", i);
    line += key;  // Its separators are bytes 0.
    StrAppendFormat(&line, " (%d) - offset %d", key.size(), entry(i).offset());
    for (int j = 0; j < entry(i).nodeinfos_size(); ++j) {
      const auto [u, uu, d, du, c, cu] = TimeWords(entry(i).nodeinfos(j));
      StrAppendFormat(&line, "(%d: u=%llx.%llx, d=%llx.%llx, c=%llx.%llx) ", j, u, uu, d, du, c,
                      cu);
    }
    StrAppendFormat(&line,
                    "(root: basetime=%llx.%llx, hasDeletes=%u, u=%llx.%llx, d=%llx.%llx, "
                    "c=%llx.%llx, bs=%d) \n",
                    base.time(), base.uniq(), root.hasdeletes(), ru, ruu, rd, rdu, rc, rcu,
                    header_->ByteSizeLong());
    // Keys must ascend strictly, so a repeated key is reported as well.
    if (i > 0 && key <= rowIdxKeys_[i - 1])
      StrAppendFormat(&line, " Entry %d is out of order\n", i);
    PrintDiagnostic("%s", line);
  }
}

TimeDescriptor TimesOf(const RowIndexNodeInfo& node) {
  return {TimeOf(node.createtime()), TimeOf(node.updatetime()), TimeOf(node.deletetime())};
}

Status ParseRowIndexHeaderFromRowCol(ByteReader& reader, RowIndexHeader* header) {
  // Parsing goes into a local, so `header` is touched only after success.
  VORN_ASSIGN(const DocHeader parsed, ParseDocHeader(reader));
  Store(parsed, header);
  return Status::Ok();
}

Status DecodeRowIndexHeader(std::string_view serialized, RowIndexHeader* header) {
  ByteReader reader(serialized);
  return ParseRowIndexHeaderFromRowCol(reader, header);
}

void ParseFromRowIndexHeader(Document& root, const RowIndexHeader& header) {
  root.root_times().row_time = TimeOf(header.baserowtime());
  root.root_times().has_deletes = header.rootinfo().hasdeletes();
  root.times() = TimesOf(header.rootinfo());
  root.SortChildren();
}

Document* DecodeJsonDocFromRowIndexHeader(Arena& arena, const RowIndexHeader& header) {
  Document* root = Document::NewRoot(arena);
  ParseFromRowIndexHeader(*root, header);
  root->marks().headerOnly = true;
  return root;
}

Document* ParseDocumentHeader(Arena& arena, Document& source) {
  Document* root = Document::NewRoot(arena);
  // Only these two members are copied. The others take their defaults, so a compressed source does
  // not mark the new root as compressed.
  root->root_times() = {.row_time = source.root_times().row_time,
                        .has_deletes = source.root_times().has_deletes};
  root->times() = source.times();
  if (source.fields().sorted()) root->fields().MarkSorted();
  return root;
}

}  // namespace vorn::fs
