#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/field_list.h"
#include "rowfmt/doc/field_path.h"

namespace vorn::fs {

// Documents nested deeper than this are neither parsed nor written, and longer paths are refused.
inline constexpr int kMaxDocumentDepth = 1000;

// A JSON map or array. It lives in an arena, with all its fields, and goes with that arena.
//
// Nothing but CopyToArena copies bytes: paths, keys, strings, binaries and parsed buffers must
// outlive the document. One thread at a time, for lookups too: they may decode or index it.
class Document {
 public:
  enum class SetOrAppend { kSet, kAppend };

  // A root that was parsed only as far as its header.
  struct StoredForm {
    std::string_view bytes;
    size_t header_length = 0;
  };

  // What the makers of a root have to say about it. None of this is stored.
  struct Marks {
    bool headerOnly = false;            // Made from a row-index header.
    bool selected_by_position = false;  // A merge picked array elements by projection.
    bool inputs_had_deletes = false;    // Set by a merge that was asked to say so.
  };

  static Document* NewRoot(Arena& arena, DocType type = DocType::kMap);
  static Document* NewNested(Arena& arena, DocType type);

  Document(Arena& arena, DocType type, bool is_root);

  Arena& arena() const { return fields_.arena(); }
  bool IsArray() const { return is_array_; }
  void SetIsArray(bool is_array);

  // Only a root is written with a header, and only when it is not inside another document.
  bool IsRoot() const { return isRoot_; }
  RootTimeDescriptor& root_times() { return root_times_; }
  TimeDescriptor& times() { return times_; }
  Marks& marks() { return marks_; }

  // Empty until the document is fully decoded.
  FieldList& fields() { return fields_; }

  // Lazy decoding. All the operations further down see to it by themselves, and take a document
  // that cannot be decoded to hold no fields and to equal nothing.

  // Once a decode has failed, this goes on giving its error.
  Status EnsureFullyDecoded() { return stored_form_ ? DecodeStoredForm() : decode_status_; }
  const std::optional<StoredForm>& stored_form() const { return stored_form_; }
  void KeepStoredForm(StoredForm form) { stored_form_ = form; }
  Status decode_status() const { return decode_status_; }
  void set_decode_status(Status status) { decode_status_ = status; }

  // This level alone. A search gives a position in fields(), or kFieldNotFound.

  int FindElement(std::string_view key);

  // `index` is a position if the first element has an associative key, else an absolute index.
  int FindElement(uint32_t index);
  int FindElementInArray(uint32_t absolute_index);
  int FindElementInArray(const ArrayIndexDescriptor& index);

  // Null for kFieldNotFound.
  DocKeyValue* GetKeyValueAtIndex(int position) const;
  DocKeyValue* GetKeyValueAtOrderIndex(uint32_t order);

  // The field with the key of `like`, or null. `mismatch` (may be null) learns whether `like` is
  // the wrong kind of field for this document.
  DocKeyValue* GetKeyValueAt(const DocKeyValue& like, bool* mismatch = nullptr);

  // With `set_order`, the field's order index becomes its position.
  void AppendElement(DocKeyValue* field, bool set_order);

  // Writing by path. Missing maps and arrays on the way are made, and the times on the way become
  // kInheritedTime. A malformed path, or one that leads through a scalar, gives EINVAL and changes
  // nothing.

  Status set(std::string_view path, DocValue value);
  Status set(std::string_view path, bool value) { return set(path, DocValue::Bool(value)); }
  Status set(std::string_view path, int8_t value) { return set(path, DocValue::Int8(value)); }
  Status set(std::string_view path, int16_t value) { return set(path, DocValue::Int16(value)); }
  Status set(std::string_view path, int32_t value) { return set(path, DocValue::Int32(value)); }
  Status set(std::string_view path, int64_t value) { return set(path, DocValue::Int64(value)); }
  Status set(std::string_view path, float value) { return set(path, DocValue::Float(value)); }
  Status set(std::string_view path, double value) { return set(path, DocValue::Double(value)); }
  Status set(std::string_view path, std::string_view text);
  Status set(std::string_view path, const char* text) { return set(path, DocValue::Utf8(text)); }
  Status set(std::string_view path, const DecimalValue& value);
  Status set(std::string_view path, Document* nested);
  Status setNull(std::string_view path) { return set(path, DocValue::Null()); }
  Status setBinary(std::string_view path, std::string_view bytes);
  Status setDate(std::string_view path, int64_t days);
  Status setTime(std::string_view path, int64_t millis);
  Status setTimestamp(std::string_view path, int64_t millis);
  Status setInterval(std::string_view path, int64_t millis);

  Status setArray(std::string_view path, std::span<const DocValue> values);
  Status appendArray(std::string_view path, std::span<const DocValue> values);

  // In set mode a root also gets a delete time, so that it replaces the stored document.
  Status createOrInsertElement(JsonFieldNameParser& path, DocValue value, SetOrAppend mode);

  // Looks nothing up: every component becomes a new field.
  Status AddElement(JsonFieldNameParser& path, DocValue value);

  // Leaves a delete marker, which removes the stored field when versions are merged.
  Status setDelete(std::string_view path);
  Status setDelete(JsonFieldNameParser& path, DocValue value);

  // Empties the field's slot. A missing field is no error.
  Status deleteField(std::string_view path);
  Status DeleteElement(JsonFieldNameParser& path);

  // Reading by path. Null or EINVAL if the field is missing or not of exactly the type named.

  // A path that ends in an empty index gives the whole array.
  const DocValue* getValue(std::string_view path);
  const DocValue* GetValueAtPath(JsonFieldNameParser& path);
  DocKeyValue* GetKeyValueAtPath(std::string_view path);
  DocKeyValue* GetKeyValueAtPath(JsonFieldNameParser& path);

  Result<std::string_view> getString(std::string_view path);
  Result<std::string_view> getBytes(std::string_view path);
  Result<bool> getBoolean(std::string_view path);
  Result<int8_t> getInt8(std::string_view path);
  Result<int32_t> getInt(std::string_view path);
  Result<int64_t> getLong(std::string_view path);
  Result<uint32_t> getArraySize(std::string_view path);  // Empty slots count.
  Document* getArrayDoc(std::string_view path);

  // The row objects that documents stand beside hand out arrays of values and a time stamp of
  // their own; a document has neither, and gives null and 0.
  const DocValue* const* getArray(std::string_view) const { return nullptr; }
  const DocValue* const* getArrayAndSize(std::string_view, uint32_t* size) const {
    *size = 0;
    return nullptr;
  }
  int64_t getTimeStamp() const { return 0; }

  // Whole documents.

  // Field by field in slot order, so sort both first. Times and array keys are not compared.
  bool Equals(Document& other) { return SameFields(other, &DocValue::Equals); }
  bool StronglyEquals(Document& other) { return SameFields(other, &DocValue::StronglyEquals); }

  // A copy that refers to nothing outside `arena`. A stored form is copied without decoding.
  Document* CopyToArena(Arena& arena) const;

  // Sorts maps by key. Order indexes are left as they are.
  void SortChildren();
  void SortRecursive();

  // True if every element of every array has an associative key.
  bool ValidateNoAbsIndex();

  // True if two fields of one map, at any depth, share an order index.
  bool ValidateOrderOfField();

 private:
  Status DecodeStoredForm();
  bool SameFields(Document& other, bool (DocValue::*equal)(const DocValue&) const);
  Status setOrAppendArray(std::string_view path, std::span<const DocValue> values,
                          SetOrAppend mode);

  FieldList fields_;
  bool is_array_;
  bool isRoot_;
  Marks marks_;
  Status decode_status_;
  DocValue self_;
  RootTimeDescriptor root_times_;
  TimeDescriptor times_;
  std::optional<StoredForm> stored_form_;
};

}  // namespace vorn::fs
