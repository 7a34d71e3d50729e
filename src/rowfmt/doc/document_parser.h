#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"
#include "rowfmt/byte_reader.h"
#include "rowfmt/doc/document.h"

// Turns bytes into documents. Keys, strings and binaries point into the bytes, which must outlive
// the document. Malformed bytes give EINVAL, or kPartialRecord where the reader is a partial one.

namespace vorn::fs {

// Hooks that watch a parse. Any may be empty. A node hook's failure ends the parse with it.
struct JsonParserCallbacks {
  std::function<void(Document&)> startDoc;
  // Before the children of a map or array are read. `offset` is where the record begins.
  std::function<Status(DocKeyValue&, size_t offset)> startNode;
  std::function<Status(DocKeyValue&)> endNode;
  std::function<void(Document&)> endDoc;  // Also after a failure.
};

struct ParseOptions {
  bool fully_decode = true;  // Else only the header is read, and the body when it is needed.
  std::optional<TimeAndUniq> default_row_time;     // For a document stored without one.
  std::span<const JsonParserCallbacks> callbacks;  // Not used by a later, lazy decode.
};

// A new root in `arena`. Bytes after the document's end are not looked at.
Result<Document*> DecodeJsonDocFromBuffer(Arena& arena, std::string_view bytes,
                                          const ParseOptions& options = {});

// Parses into an existing document: header and body for a root, else a bare body.
Status ParseFromRowCol(Document& document, ByteReader& reader, const ParseOptions& options = {});

// The steps of a parse.

// What stands before a root's body.
struct DocHeader {
  RootTimeDescriptor root_times;
  TimeDescriptor times;
};

Result<DocHeader> ParseDocHeader(ByteReader& reader, TimeAndUniq default_row_time = {});

// The body of a root whose header has been read, compressed or not.
Status ParseRootBody(Document& root, ByteReader& reader,
                     std::span<const JsonParserCallbacks> callbacks = {});

// The fields of a map from the middle of a document. Running out of bytes is no failure here: what
// is complete is kept, inside a cut map or array too.
Status ParseSliceFields(Document& map, ByteReader& reader, TimeAndUniq row_time,
                        TimeAndUniq parent_time, int depth);

}  // namespace vorn::fs
