/*
 * Turns stored bytes into a Document: a header for a root, then fields up to an end byte, with
 * nested bodies read by recursion. ParseRoot either keeps the bytes for later or goes on to
 * ParseRootBody, where a deferred document also arrives once it is needed. That step unpacks a
 * compressed body before BodyParser walks it. The row time is shared by all levels, while a nested
 * body takes the update time of its field as parent time.
 */
#include "rowfmt/doc/document_parser.h"

#include "base/arena.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/field_record.h"
#include "rowfmt/doc/rowcol_compressor.h"

namespace vorn::fs {
namespace {

using Callbacks = std::span<const JsonParserCallbacks>;

// One instance serves a whole body at every depth, so the reader moves on through nested levels
// and has_deletes_ gathers the markers of them all.
class BodyParser {
 public:
  // `in_slice`: the bytes are expected to end anywhere, so that is not worth a message.
  BodyParser(ByteReader& reader, TimeAndUniq row_time, Callbacks callbacks, bool in_slice)
      : reader_(reader), row_time_(row_time), callbacks_(callbacks), in_slice_(in_slice) {}

  Status ParseDocBody(Document& level, TimeAndUniq parent_time, int depth) {
    // The top level of a root is depth 0, so a document nested 1000 deep is read and one more
    // level is EINVAL.
    if (depth > kMaxDocumentDepth) return Status(EINVAL);
    const FieldContext context{row_time_, parent_time, level.IsArray()};
    // Asked before anything is added: new fields appended to old ones may be out of order, so only
    // a fresh level is marked as sorted.
    const bool was_empty = level.fields().size() == 0;

    Status status;
    while (status.ok()) {
      const auto type_byte = reader_.Read<uint8_t>();
      if (type_byte == kEndOfBody) break;
      status = ParseField(type_byte, level, context, depth);
      if (!status.ok()) Complain("Failed to parse the child type %d\n", type_byte);
    }
    // Leaving the loop does not prove a proper end, so the reader's status is checked before the
    // body counts as complete.
    if (status.ok() && !reader_.ok()) {
      Complain(level.fields().size() != 0 ? "Failed to parse the doc as peek failed\n"
                                          : "Failed to parse the doc as read failed\n");
      status = reader_.status();
    }
    if (was_empty) level.fields().MarkSorted();  // Maps are stored in key order.
    return status;
  }

  bool has_deletes() const { return has_deletes_; }

 private:
  // A scalar joins its document only once it is whole, a map or an array as soon as it has a key.
  Status ParseField(uint8_t type_byte, Document& level, const FieldContext& context, int depth) {
    auto* field = level.arena().New<DocKeyValue>();
    VORN_TRY(ParseRecord(type_byte, level.arena(), context, *field));
    level.fields().Append(field);
    if (field->value.IsDocument()) {
      VORN_TRY(ParseDocBody(*field->value.GetDocument(), field->times.update_time, depth + 1));
    }
    has_deletes_ |= field->IsDeleteMarker();
    return Notify("Json parser endnode callback failed with error %u\n",
                  &JsonParserCallbacks::endNode, *field);
  }

  // All of a field but a nested body. Kept out of the frames that recurse.
  [[gnu::noinline]] Status ParseRecord(uint8_t type_byte, Arena& arena, const FieldContext& context,
                                       DocKeyValue& field) {
    // The type byte is already consumed: with the reader at 21, the field starts at 20. In a
    // compressed document, offsets count within the unpacked body.
    const size_t offset = reader_.position() - sizeof(type_byte);
    const Result<FieldHead> head = ParseFieldHead(type_byte, reader_, context, arena, field);
    if (head.ok()) {
      field.value = head->type >= DocType::kMap
                        ? DocValue::OfDocument(Document::NewNested(arena, head->type))
                        : ParseScalar(*head, reader_, arena);
      // Has to follow the assignment of the value, which would overwrite it.
      field.value.set_op_type(head->op_type);
    }
    if (reader_.cut()) {
      Complain("ByteReader 0x%p ran out of bytes, error %u\n", &reader_, reader_.status().code());
    }
    VORN_TRY(head);
    // ParseScalar returns no status, so a scalar that could not be read shows up here.
    VORN_TRY(reader_.status());
    return Notify("Json parser startnode callback failed with error %u\n",
                  &JsonParserCallbacks::startNode, field, offset);
  }

  template <typename Hook, typename... Arguments>
  Status Notify(std::string_view failure, Hook hook, Arguments&... arguments) const {
    // Sets run in their order, an empty hook counts as success, and the first error stops both the
    // later sets and the parse.
    for (const JsonParserCallbacks& set : callbacks_) {
      const Status status = set.*hook ? (set.*hook)(arguments...) : Status::Ok();
      if (status.ok()) continue;
      PrintDiagnostic(failure, status.code());
      return status;
    }
    return Status::Ok();
  }

  template <typename... Args>
  [[gnu::noinline]] void Complain(std::string_view format, const Args&... args) const {
    if (!in_slice_) PrintDiagnostic(format, args...);
  }

  ByteReader& reader_;
  TimeAndUniq row_time_;
  Callbacks callbacks_;
  bool in_slice_;
  bool has_deletes_ = false;
};

Status ParsePlainBody(Document& document, ByteReader& reader, Callbacks callbacks) {
  RootTimeDescriptor& root_times = document.root_times();
  BodyParser parser(reader, root_times.row_time, callbacks, /*in_slice=*/false);
  const Status status = parser.ParseDocBody(document, root_times.row_time, 0);
  root_times.has_deletes |= parser.has_deletes();
  return status;
}

Result<std::string_view> DecompressBody(ByteReader& reader, Arena& arena) {
  // Deserialize runs on a copy, because Decompress has to start at the description too.
  ByteReader ahead = reader;
  VORN_ASSIGN(const auto description, RowColCompressionDesc::Deserialize(ahead));
  const std::span<char> body(arena.Allocate(description.OutputRoom()), description.OutputRoom());
  VORN_ASSIGN(const size_t length, RowColCompressor::Decompress(reader, body));
  return std::string_view(body.data(), length);
}

Status ParseRoot(Document& root, ByteReader& reader, const ParseOptions& options) {
  const size_t start = reader.position();
  const TimeAndUniq row_time = options.default_row_time.value_or(root.root_times().row_time);
  VORN_ASSIGN(const DocHeader header, ParseDocHeader(reader, row_time));
  root.root_times() = header.root_times;
  root.times() = header.times;
  if (header.root_times.compressed) {
    // Checked even when decoding is put off, so that a malformed description fails now and not at
    // the first lookup.
    ByteReader ahead = reader;
    VORN_TRY(RowColCompressionDesc::Deserialize(ahead));
  }
  if (!options.fully_decode) {
    // With start at 4 and the reader now at 14, the kept bytes begin at 4 with a header_length of
    // 10, which DecodeStoredForm skips.
    root.KeepStoredForm({reader.buffer().substr(start), reader.position() - start});
    return Status::Ok();
  }

  for (const JsonParserCallbacks& set : options.callbacks) {
    if (set.startDoc) set.startDoc(root);
  }
  root.root_times().has_deletes = false;  // The body will tell.
  const Status status = ParseRootBody(root, reader, options.callbacks);
  // Runs after a failed parse as well. A deferred root gets neither startDoc nor endDoc, since
  // DecodeStoredForm passes no callbacks.
  for (const JsonParserCallbacks& set : options.callbacks) {
    if (set.endDoc) set.endDoc(root);
  }
  return status;
}

}  // namespace

Result<Document*> DecodeJsonDocFromBuffer(Arena& arena, std::string_view bytes,
                                          const ParseOptions& options) {
  Document* root = Document::NewRoot(arena);
  ByteReader reader(bytes);
  VORN_TRY(ParseFromRowCol(*root, reader, options));
  return root;
}

Status ParseFromRowCol(Document& document, ByteReader& reader, const ParseOptions& options) {
  // A body still pending is read first, so new fields join the old ones; an earlier failure ends
  // the call.
  VORN_TRY(document.EnsureFullyDecoded());
  document.set_decode_status(document.IsRoot()
                                 ? ParseRoot(document, reader, options)
                                 : ParsePlainBody(document, reader, options.callbacks));
  return document.decode_status();
}

Result<DocHeader> ParseDocHeader(ByteReader& reader, TimeAndUniq default_row_time) {
  DocHeader header{.root_times = {.row_time = default_row_time}};
  header.root_times.ParseFromRowCol(reader);
  // Parsed against the row time, so the root times must be read first.
  header.times.ParseFromRowCol(reader, header.root_times.row_time);
  VORN_TRY(reader.status());
  return header;
}

Status ParseRootBody(Document& root, ByteReader& reader, Callbacks callbacks) {
  if (!root.root_times().compressed) return ParsePlainBody(root, reader, callbacks);

  // Unpacked into the root's arena, because parsed fields may refer to these bytes for as long as
  // the document lives.
  const Result<std::string_view> body = DecompressBody(reader, root.arena());
  if (!body.ok()) {
    PrintDiagnostic("decompression of doc failed %d", body.code());
    return body.status();
  }
  ByteReader body_reader(*body);
  return ParsePlainBody(root, body_reader, callbacks);
}

Status ParseSliceFields(Document& map, ByteReader& reader, TimeAndUniq row_time,
                        TimeAndUniq parent_time, int depth) {
  BodyParser parser(reader, row_time, {}, /*in_slice=*/true);
  const Status status = parser.ParseDocBody(map, parent_time, depth);
  // Running out of bytes is how a slice may end, so it counts as success and the fields read so
  // far are kept.
  return reader.cut() ? Status::Ok() : status;
}

}  // namespace vorn::fs
