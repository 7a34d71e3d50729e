/*
 * Reads and writes the fields of one record's document by path. The scalar setters wrap their
 * argument in a DocValue and pass through SetValue, and the root document is made only by the
 * first call that needs it. The getters never make one: without a document they give EINVAL or
 * null. An empty path is quietly ignored by the setters, refused by the getters, and means the
 * whole document to deleteField.
 */
#include "table/json/json_record.h"

#include <cerrno>
#include <cstdio>

#include "base/arena.h"
#include "rowfmt/doc/doc_key_value.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_text.h"

namespace vorn::fs {
namespace {

// The text of print: what fits a page of the console.
constexpr size_t kPrintCapacity = 4000;

}  // namespace

// Starts as a null value, which getArrayAndSize relies on to fill empty slots.
JsonValue* JsonValueAlloc(Arena& arena) { return arena.New<JsonValue>(JsonValue::Null()); }

// The key is copied into the arena, so the caller's buffer may go away after the call.
JsonRecord* JsonRecord::New(Arena& arena, std::string_view key) {
  return arena.New<JsonRecord>(arena, arena.Copy(key));
}

Document& JsonRecord::EnsureDocument() {
  if (document == nullptr) document = Document::NewRoot(*arena);
  return *document;
}

// A result of 0 does not tell a missing document from one whose row time is 0.
int64_t JsonRecord::getTimeStamp() const {
  return document != nullptr ? document->root_times().row_time.time : 0;
}

// The empty path returns before EnsureDocument, so such a call leaves a record without a document
// as it was.
Status JsonRecord::SetValue(std::string_view path, DocValue value) {
  if (path.empty()) return Status::Ok();
  return EnsureDocument().set(path, value);
}

// The argument's type decides the stored type: a string_view is kept as binary, a std::string as
// UTF-8 text. Text held in a string_view therefore has to go through setString.
Status JsonRecord::set(std::string_view path, std::string_view bytes) {
  return SetValue(path, DocValue::Binary(bytes));
}
Status JsonRecord::set(std::string_view path, int8_t value) {
  return SetValue(path, DocValue::Int8(value));
}
Status JsonRecord::set(std::string_view path, int16_t value) {
  return SetValue(path, DocValue::Int16(value));
}
Status JsonRecord::set(std::string_view path, int64_t value) {
  return SetValue(path, DocValue::Int64(value));
}
Status JsonRecord::set(std::string_view path, bool value) {
  return SetValue(path, DocValue::Bool(value));
}
Status JsonRecord::set(std::string_view path, const std::string& text) {
  return setString(path, text);
}
Status JsonRecord::setString(std::string_view path, std::string_view text) {
  return SetValue(path, DocValue::Utf8(text));
}

// A nested record that has no document yet gets an empty one here, so it can be placed before
// anything was set in it.
Status JsonRecord::set(std::string_view path, JsonRecord* nested) {
  if (path.empty()) return Status::Ok();
  if (nested == nullptr) return Status(EINVAL);
  return EnsureDocument().set(path, &nested->EnsureDocument());
}

// The values are gathered before the document is touched: with a null as the second of three, the
// call fails at i = 1 and the field stays as it was. A count of 0 is accepted even with null
// `values`.
Status JsonRecord::setArray(std::string_view path, JsonValue** values, int n) {
  if (path.empty()) return Status::Ok();
  if (n < 0 || (n > 0 && values == nullptr)) return Status(EINVAL);
  std::span<DocValue> copied = arena->NewArray<DocValue>(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (values[i] == nullptr) return Status(EINVAL);
    copied[i] = *values[i];
  }
  return EnsureDocument().setArray(path, copied);
}

const JsonValue* JsonRecord::getValue(std::string_view path) {
  if (path.empty() || document == nullptr) return nullptr;
  return document->getValue(path);
}

Result<std::string_view> JsonRecord::getBytes(std::string_view path) {
  if (path.empty() || document == nullptr) return Status(EINVAL);
  return document->getBytes(path);
}

Result<std::string_view> JsonRecord::getString(std::string_view path) {
  if (path.empty() || document == nullptr) return Status(EINVAL);
  return document->getString(path);
}

// Without a path or a document, `value` keeps what the caller had in it, so the status must be
// checked first. The same goes for the other getters that fill a reference.
Status JsonRecord::getInt(std::string_view path, int32_t& value) {
  if (path.empty() || document == nullptr) return Status(EINVAL);
  VORN_ASSIGN(value, document->getInt(path));
  return Status::Ok();
}

Status JsonRecord::getLong(std::string_view path, int64_t& value) {
  if (path.empty() || document == nullptr) return Status(EINVAL);
  VORN_ASSIGN(value, document->getLong(path));
  return Status::Ok();
}

Status JsonRecord::getBoolean(std::string_view path, bool& value) {
  if (path.empty() || document == nullptr) return Status(EINVAL);
  VORN_ASSIGN(value, document->getBoolean(path));
  return Status::Ok();
}

Status JsonRecord::getArraySize(std::string_view path, int& size) {
  if (path.empty() || document == nullptr) return Status(EINVAL);
  VORN_ASSIGN(const uint32_t count, document->getArraySize(path));
  size = static_cast<int>(count);
  return Status::Ok();
}

// The array has no end marker, so its length must come from getArraySize or getArrayAndSize.
JsonValue** JsonRecord::getArray(std::string_view path) {
  int n = 0;
  return getArrayAndSize(path, n);
}

JsonValue** JsonRecord::getArrayAndSize(std::string_view path, int& n) {
  n = 0;
  if (path.empty() || document == nullptr) return nullptr;
  Document* array = document->getArrayDoc(path);
  if (array == nullptr || !array->EnsureFullyDecoded().ok()) return nullptr;
  const auto slots = array->fields().slots();
  // The entries point at the document's own values, so a change through them changes the document,
  // while the nulls made for empty slots belong to no field. Slots x, empty, y give n = 3 with
  // such a null in the middle.
  std::span<JsonValue*> values = arena->NewArray<JsonValue*>(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    // An empty slot reads as null, so that positions stay as they are.
    values[i] = slots[i] != nullptr ? &slots[i]->value : JsonValueAlloc(*arena);
  }
  n = static_cast<int>(slots.size());
  return values.data();
}

Status JsonRecord::deleteField(std::string_view path) {
  if (path.empty()) {
    // The stamp is the inherited placeholder and not a clock time; Settle in json_placement.cc is
    // where such a value gives way to a real one.
    EnsureDocument().times().delete_time = kInheritedTime;
    return Status::Ok();
  }
  // There is no field to delete, and unlike the empty path this makes no document.
  if (document == nullptr) return Status::Ok();
  return document->deleteField(path);
}

void JsonRecord::print(bool withTimes) {
  if (document == nullptr) return;
  BoundedText text(kPrintCapacity);
  ToString(*document, withTimes, text);
  // Printed through a format of its own, so percent signs in the document are not read as
  // directives.
  std::printf("%s", text.str().c_str());
}

}  // namespace vorn::fs
