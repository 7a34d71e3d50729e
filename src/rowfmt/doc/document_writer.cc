#include "rowfmt/doc/document_writer.h"

#include <algorithm>
#include <vector>

#include "base/arena.h"
#include "rowfmt/doc/family_split.h"
#include "rowfmt/doc/field_record.h"
#include "rowfmt/doc/row_index.h"

namespace vorn::fs {
namespace {

// Writes one document in two passes, since a map's size stands before its fields. Both passes
// encode each record by the same code, so they cannot disagree.
class DocumentWriter {
 public:
  DocumentWriter(Document& document, const SerializeOptions& options)
      : document_(document), options_(options) {}

  Result<uint32_t> Measure() {
    if (options_.row_index != nullptr) VORN_TRY(document_.EnsureFullyDecoded());
    VORN_ASSIGN(const uint64_t body_size, document_.stored_form() ? MeasureStored() : MeasureTop());
    if (header_.size() + body_size > UINT32_MAX) return Status(EINVAL);
    return static_cast<uint32_t>(header_.size() + body_size);
  }

  // Requires that Measure has succeeded.
  Status Write(ByteWriter& writer) {
    start_offset_ = writer.getWriterOffset();
    writer.Write(header_.view());
    if (document_.stored_form()) {
      writer.Write(stored_bytes_);
      return Status::Ok();
    }
    if (options_.row_index != nullptr && document_.IsRoot())
      options_.row_index->SetHeader(document_);
    return WriteBody(document_, row_time(), options_.row_index, writer);
  }

 private:
  TimeAndUniq row_time() const { return document_.root_times().row_time; }

  FieldContext ContextOf(Document& level, TimeAndUniq parent_time) const {
    return {.row_time = row_time(),
            .parent_time = parent_time,
            .in_array = level.IsArray(),
            .keep_field_times = options_.keep_field_times,
            .array_count = level.fields().size()};
  }

  // The reader will know the field's update time only as resolved, so that is what counts.
  static TimeAndUniq ParentTimeInside(const DocKeyValue& field, const FieldContext& context) {
    return ResolveTime(field.times.update_time, context.parent_time);
  }

  bool IsWritten(const DocKeyValue* field) {
    return field != nullptr && !isFamilyRoot(options_.families, *field, &family_hint_);
  }

  Status EncodeHeader(const RootTimeDescriptor& root_times) {
    root_times.RowColSerialize(header_);
    return document_.times().RowColSerialize(row_time(), options_.keep_field_times, header_);
  }

  Result<uint64_t> MeasureStored() {
    const Document::StoredForm& form = *document_.stored_form();
    stored_bytes_ = form.bytes;
    if (!RootTimeDescriptor::HasValidTimeDescriptor(form.bytes.front())) {
      VORN_TRY(EncodeHeader(document_.root_times()));
      stored_bytes_.remove_prefix(form.header_length);
    }
    return stored_bytes_.size();
  }

  Result<uint64_t> MeasureTop() {
    VORN_ASSIGN(const uint64_t size, MeasureBody(document_, row_time(), 0));
    if (document_.IsRoot()) {
      RootTimeDescriptor& root_times = document_.root_times();
      root_times.has_deletes |= has_deletes_;
      root_times.reserved_bits = 0;
      VORN_TRY(EncodeHeader({.row_time = row_time(), .has_deletes = root_times.has_deletes}));
    }
    return size;
  }

  Result<uint64_t> MeasureBody(Document& level, TimeAndUniq parent_time, int depth) {
    if (depth > kMaxDocumentDepth) return Status(EINVAL);
    VORN_TRY(level.EnsureFullyDecoded());
    level.SortChildren();

    const FieldContext context = ContextOf(level, parent_time);
    uint64_t size = sizeof(kEndOfBody);
    for (DocKeyValue* field : level.fields().slots()) {
      if (!IsWritten(field)) continue;
      VORN_ASSIGN(const uint64_t value_size, GetValueSize(*field, context, depth));
      VORN_ASSIGN(const uint64_t head_size, MeasureHead(*field, value_size, context));
      size += head_size + field->key.size() + value_size;
      if (size > UINT32_MAX) return Status(EINVAL);
      field->value_size = value_size;
      has_deletes_ |= field->IsDeleteMarker();
    }
    return size;
  }

  Result<uint64_t> GetValueSize(const DocKeyValue& field, const FieldContext& context, int depth) {
    if (!field.value.IsDocument()) return MeasureScalar(field.value);
    Document& nested = *field.value.GetDocument();
    if (nested.IsArray() != field.value.IsArray()) return Status(EINVAL);

    const size_t slot = body_sizes_.size();
    body_sizes_.emplace_back();
    VORN_ASSIGN(body_sizes_[slot],
                MeasureBody(nested, ParentTimeInside(field, context), depth + 1));
    return body_sizes_[slot];
  }

  // The functions with record buffers are kept out of the frames that recurse.
  [[gnu::noinline]] static uint64_t MeasureScalar(const DocValue& value) {
    return EncodedScalar(value).size();
  }

  [[gnu::noinline]] static Result<uint64_t> MeasureHead(const DocKeyValue& field, uint32_t size,
                                                        const FieldContext& context) {
    RecordBytes head;
    VORN_TRY(EncodeFieldHead(field, size, context, head));
    return head.size();
  }

  Status WriteBody(Document& level, TimeAndUniq parent_time, RowIndexInfo* row_index,
                   ByteWriter& writer) {
    const FieldContext context = ContextOf(level, parent_time);
    if (level.IsArray()) row_index = nullptr;  // Nothing inside an array gets an entry.

    for (const DocKeyValue* field : level.fields().slots()) {
      if (!IsWritten(field)) continue;
      if (row_index) row_index->PushAndSave(*field, writer.getWriterOffset() - start_offset_);
      VORN_TRY(WriteRecord(*field, context, writer));
      if (field->value.IsDocument()) {
        Document& nested = *field->value.GetDocument();
        VORN_TRY(WriteBody(nested, ParentTimeInside(*field, context), row_index, writer));
      }
      if (row_index) row_index->Pop();
    }
    writer.WriteNumber(kEndOfBody, sizeof(kEndOfBody));
    return Status::Ok();
  }

  // All of a field but a nested body.
  [[gnu::noinline]] Status WriteRecord(const DocKeyValue& field, const FieldContext& context,
                                       ByteWriter& writer) {
    const EncodedScalar scalar(field.value);
    const uint32_t size = field.value.IsDocument() ? body_sizes_[bodies_begun_++] : scalar.size();
    RecordBytes head;
    VORN_TRY(EncodeFieldHead(field, size, context, head));
    writer.Write(head.view());
    writer.Write(field.key);
    writer.Write(scalar.fixed.view());
    writer.Write(scalar.tail);
    return Status::Ok();
  }

  Document& document_;
  const SerializeOptions& options_;
  size_t family_hint_ = 0;

  // What the first pass finds.
  RecordBytes header_;
  std::string_view stored_bytes_;
  std::vector<uint32_t> body_sizes_;  // Of the nested documents, in the order in which they begin.
  bool has_deletes_ = false;

  size_t start_offset_ = 0;
  size_t bodies_begun_ = 0;
};

}  // namespace

Result<uint32_t> GetRowColSerializedSize(Document& document, const SerializeOptions& options) {
  return DocumentWriter(document, options).Measure();
}

Status RowColSerialize(Document& document, ByteWriter& writer, const SerializeOptions& options) {
  DocumentWriter document_writer(document, options);
  VORN_TRY(document_writer.Measure());
  return document_writer.Write(writer);
}

Status RowColSerializeWithMultiCF(Document& document, ByteWriter& writer,
                                  std::span<const SerFamInfo> families) {
  return RowColSerialize(document, writer, {.families = families});
}

Result<std::string_view> SerializeToArena(Document& document, Arena& arena,
                                          const SerializeOptions& options) {
  DocumentWriter document_writer(document, options);
  VORN_ASSIGN(const uint32_t size, document_writer.Measure());

  char* const buffer = arena.Allocate(size);
  char* end = buffer;
  ByteWriter writer([&end](std::string_view bytes) { end = std::ranges::copy(bytes, end).out; });
  VORN_TRY(document_writer.Write(writer));
  return std::string_view(buffer, size);
}

}  // namespace vorn::fs
