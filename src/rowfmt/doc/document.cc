/*
 * Finds, compares, copies, sorts and checks the fields of one map or array. A root may start out
 * as stored bytes; lookups, comparisons and the validators first call EnsureFullyDecoded, which
 * parses the body once and then repeats that outcome. Searches yield slot positions, where an
 * emptied slot is a null pointer that still counts, and GetKeyValueAtIndex turns a position into a
 * field. Work on whole documents recurses through the values of the fields.
 */
#include "rowfmt/doc/document.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::fs {
namespace {

bool IsAssociative(const DocKeyValue& field) {
  return field.IsArrayElement() && field.array_index->type == ArrayIndexTypeAssociative;
}

bool SharesOrderIndex(const FieldList& fields) {
  std::vector<uint32_t> orders;
  for (const DocKeyValue* field : fields.live()) {
    orders.push_back(field->order_index);
  }
  // Sorting brings equal values together, so {0, 2, 0} becomes {0, 0, 2} and adjacent_find sees
  // the pair.
  std::ranges::sort(orders);
  return std::ranges::adjacent_find(orders) != orders.end();
}

}  // namespace

Document* Document::NewRoot(Arena& arena, DocType type) {
  return arena.New<Document>(arena, type, /*is_root=*/true);
}

Document* Document::NewNested(Arena& arena, DocType type) {
  return arena.New<Document>(arena, type, /*is_root=*/false);
}

Document::Document(Arena& arena, DocType type, bool is_root) : fields_(arena), isRoot_(is_root) {
  SetIsArray(type == DocType::kArray);
}

void Document::SetIsArray(bool is_array) {
  is_array_ = is_array;
  // self_ carries the type as well, and CopyToArena reads it from there, so it has to change along
  // with is_array_.
  self_ = DocValue::OfDocument(this);
}

Status Document::DecodeStoredForm() {
  // The stored form is given up even if parsing fails, so the body is not parsed again and
  // decode_status_ answers later calls.
  const StoredForm form = *std::exchange(stored_form_, std::nullopt);
  ByteReader body(form.bytes.substr(form.header_length));
  decode_status_ = ParseRootBody(*this, body);
  return decode_status_;
}

int Document::FindElement(std::string_view key) {
  return !is_array_ && EnsureFullyDecoded().ok() ? fields_.FindKey(key) : kFieldNotFound;
}

int Document::FindElement(uint32_t index) {
  if (!is_array_ || !EnsureFullyDecoded().ok() || fields_.live_count() == 0) return kFieldNotFound;
  // The first live element speaks for the whole array. With associative keys, index 2 means the
  // third slot; otherwise it means the element whose absolute index is 2, wherever it stands.
  if (!IsAssociative(*fields_.live().front())) return fields_.FindAbsoluteIndex(index);
  return index < fields_.size() && fields_[index] != nullptr ? index : kFieldNotFound;
}

int Document::FindElementInArray(uint32_t absolute_index) {
  return EnsureFullyDecoded().ok() ? fields_.FindAbsoluteIndex(absolute_index) : kFieldNotFound;
}

int Document::FindElementInArray(const ArrayIndexDescriptor& index) {
  if (!EnsureFullyDecoded().ok()) return kFieldNotFound;
  const DocKeyValue wanted{.array_index = &index};
  // Walks the slots rather than live(), because the result is a position that counts empty ones.
  for (uint32_t position = 0; position < fields_.size(); ++position) {
    if (fields_[position] != nullptr && fields_[position]->CompareKey(wanted) == 0) return position;
  }
  return kFieldNotFound;
}

DocKeyValue* Document::GetKeyValueAtIndex(int position) const {
  return position == kFieldNotFound ? nullptr : fields_[position];
}

DocKeyValue* Document::GetKeyValueAtOrderIndex(uint32_t order) {
  if (!EnsureFullyDecoded().ok()) return nullptr;
  for (DocKeyValue* field : fields_.live()) {
    if (field->order_index == order) return field;
  }
  return nullptr;
}

DocKeyValue* Document::GetKeyValueAt(const DocKeyValue& like, bool* mismatch) {
  const bool wrong_kind = like.IsArrayElement() != is_array_;
  if (mismatch != nullptr) *mismatch = wrong_kind;
  if (wrong_kind) return nullptr;

  if (!is_array_) return GetKeyValueAtIndex(FindElement(like.key));
  if (IsAssociative(like)) return GetKeyValueAtIndex(FindElementInArray(*like.array_index));
  // In an array with associative keys, FindElement takes this absolute index as a position.
  return GetKeyValueAtIndex(FindElement(like.array_index->absolute_index()));
}

void Document::AppendElement(DocKeyValue* field, bool set_order) {
  EnsureFullyDecoded().IgnoreError();  // Whoever writes the document gets the error.
  // Read before the append, with empty slots counted: after three slots, one of them empty, the
  // new field gets 3.
  if (set_order) field->order_index = fields_.size();
  fields_.Append(field);
}

bool Document::SameFields(Document& other, bool (DocValue::*equal)(const DocValue&) const) {
  if (!EnsureFullyDecoded().ok() || !other.EnsureFullyDecoded().ok()) return false;
  const auto same = [&](const DocKeyValue* a, const DocKeyValue* b) {
    return (is_array_ || a->key == b->key) && (a->value.*equal)(b->value);
  };
  // Only live fields are paired, so the array [1, empty slot, 2] equals [1, 2].
  return is_array_ == other.is_array_ &&
         std::ranges::equal(fields_.live(), other.fields_.live(), same);
}

Document* Document::CopyToArena(Arena& arena) const {
  auto* copy = arena.New<Document>(arena, self_.GetType(), isRoot_);
  copy->marks_ = marks_;
  copy->decode_status_ = decode_status_;
  copy->root_times_ = root_times_;
  copy->times_ = times_;
  if (stored_form_) {
    // The root times copied above belong with these bytes: when the copy is decoded, ParseRootBody
    // looks there for the compressed bit.
    copy->KeepStoredForm({arena.Copy(stored_form_->bytes), stored_form_->header_length});
  }

  for (const DocKeyValue* field : fields_.slots()) {
    // Empty slots are carried over as well, so a position found in the source holds in the copy.
    copy->fields_.Append(field != nullptr ? field->CopyToArena(arena) : nullptr);
  }
  if (fields_.sorted()) copy->fields_.MarkSorted();
  return copy;
}

void Document::SortChildren() {
  if (!is_array_) fields_.Sort();
}

void Document::SortRecursive() {
  SortChildren();
  for (const DocKeyValue* field : fields_.live()) {
    if (field->value.IsDocument()) field->value.GetDocument()->SortRecursive();
  }
}

bool Document::ValidateNoAbsIndex() {
  if (!EnsureFullyDecoded().ok()) return false;
  return std::ranges::all_of(fields_.live(), [&](const DocKeyValue* field) {
    if (is_array_ && !IsAssociative(*field)) return false;
    return !field->value.IsDocument() || field->value.GetDocument()->ValidateNoAbsIndex();
  });
}

bool Document::ValidateOrderOfField() {
  if (!EnsureFullyDecoded().ok()) return false;
  // Elements of an array may share an order index, but the maps inside them are still searched.
  if (!is_array_ && SharesOrderIndex(fields_)) return true;
  return std::ranges::any_of(fields_.live(), [](const DocKeyValue* field) {
    return field->value.IsDocument() && field->value.GetDocument()->ValidateOrderOfField();
  });
}

}  // namespace vorn::fs
