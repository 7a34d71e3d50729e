#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "rowfmt/doc/doc_value.h"
#include "rowfmt/doc/time_descriptor.h"

namespace vorn::fs {

class Arena;
class Document;

// A value of a document: what setArray takes and getArray hands back.
using JsonValue = DocValue;

// A new null value in `arena`.
JsonValue* JsonValueAlloc(Arena& arena);

// A JSON document and the row key (its id) under which a table stores it.
//
// A record, its document and the arrays it hands out live in one arena and go with it; nothing is
// freed before. Paths are field paths ("a.b[2].c"); the bytes given to a set must outlive the
// record. One thread at a time.
class JsonRecord {
 public:
  // A record without a document; `key` is copied into `arena`.
  static JsonRecord* New(Arena& arena, std::string_view key = {});

  JsonRecord(Arena& arena, std::string_view key) : key(key), arena(&arena) {}

  // The document, made empty on first use.
  Document& EnsureDocument();

  // The document's own time stamp; 0 without a document.
  int64_t getTimeStamp() const;

  // Every set does nothing for an empty path (no bytes or length 0), and otherwise gives the
  // document's code.
  Status set(std::string_view path, std::string_view bytes);  // a binary value
  Status set(std::string_view path, int8_t value);
  Status set(std::string_view path, int16_t value);
  Status set(std::string_view path, int64_t value);
  Status set(std::string_view path, bool value);
  Status set(std::string_view path, const std::string& text);  // UTF-8
  Status setString(std::string_view path, std::string_view text);
  // The nested record's document, which then belongs to both records.
  Status set(std::string_view path, JsonRecord* nested);
  Status setArray(std::string_view path, JsonValue** values, int n);

  // Null for an empty path or a missing field.
  const JsonValue* getValue(std::string_view path);
  Result<std::string_view> getBytes(std::string_view path);
  Result<std::string_view> getString(std::string_view path);

  // EINVAL for an empty path, else the document's code.
  Status getInt(std::string_view path, int32_t& value);
  Status getLong(std::string_view path, int64_t& value);
  Status getBoolean(std::string_view path, bool& value);
  Status getArraySize(std::string_view path, int& size);

  // The values of the array's elements in element order, in the arena; null for an empty path, a
  // field that is no array, or one whose size cannot be read.
  JsonValue** getArray(std::string_view path);
  JsonValue** getArrayAndSize(std::string_view path, int& n);

  // Removes the field; without a path (no bytes, length 0) the whole document is marked deleted.
  Status deleteField(std::string_view path);

  // Forgets the document; its memory stays in the arena.
  void destroy() { document = nullptr; }

  // The document as text, on standard output.
  void print(bool withTimes);

  std::string_view key;
  Document* document = nullptr;
  Arena* arena;

 private:
  Status SetValue(std::string_view path, DocValue value);
};

}  // namespace vorn::fs
