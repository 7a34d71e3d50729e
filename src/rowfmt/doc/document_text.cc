#include "rowfmt/doc/document_text.h"

#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/field_record.h"

namespace vorn::fs {
namespace {

constexpr size_t kRoomForNextField = 128;
constexpr size_t kPrintCapacity = 4000;

void AddRootTimes(Document& root, BoundedText& out) {
  const auto& [created, updated, deleted] = root.times();
  const TimeAndUniq row = root.root_times().row_time;
  out.Add("hasDeletes %u, rowts:%llx.%llx, ct:%llx.%llx, ut:%llx.%llx: dt:%llx.%llx, ",
          root.root_times().has_deletes, row.time, row.uniq, created.time, created.uniq,
          updated.time, updated.uniq, deleted.time, deleted.uniq);
}

void AddArrayIndex(const ArrayIndexDescriptor& index, bool with_times, BoundedText& out) {
  if (index.type != ArrayIndexTypeAssociative) return;
  if (with_times) {
    out.Add("arrayindex type:%u, time:%llx.%llx ", index.type, index.time.time, index.time.uniq);
  }
  uint64_t uniquifier = 0;
  for (const char byte : index.uniquifier()) {
    uniquifier = uniquifier << 8 | static_cast<uint8_t>(byte);
  }
  out.Add("uniqsize:%u, uniq %x ", index.uniq_length, uniquifier);
}

void AddValue(const DocValue& value, bool with_times, BoundedText& out) {
  switch (value.GetType()) {
    case DocType::kNull:
      return out.Add("value:NULL ");
    case DocType::kBoolean:
      return out.Add("value: %u", value.BoolValue());
    case DocType::kString:
      return out.Add("value:strsize %u, ", value.GetBytes().size());
    case DocType::kBinary:
      return out.Add("value:binary size %u, ", value.GetBytes().size());
    case DocType::kByte:
    case DocType::kShort:
    case DocType::kInt:
    case DocType::kLong:
    case DocType::kTimestamp:
      return out.Add("value: %lld ", value.INT64Value());
    case DocType::kFloat:
    case DocType::kDouble:
      return out.Add("value: %f ", value.DoubleValue());
    case DocType::kDecimal:
      return out.Add("value: decimal precision %d, scale %d, len %d ", value.GetDecimal().precision,
                     value.GetDecimal().scale, value.GetDecimal().unscaled.size());
    case DocType::kDate:
    case DocType::kTime:
    case DocType::kInterval:
      return out.Add("value: %llx ", value.INT64Value());
    case DocType::kMap:
    case DocType::kArray:
      return ToString(*value.GetDocument(), with_times, out);
    default:
      return CheckStoredType(value.GetType()).IgnoreError();
  }
}

}  // namespace

void ToString(Document& document, bool with_times, BoundedText& out) {
  if (!out.HasRoomForItem()) return;
  if (document.IsRoot() && with_times) AddRootTimes(document, out);
  if (const auto& stored = document.stored_form()) {
    out.Add("not fully encoded, bufLen %u, bufOffset %u\n", stored->bytes.size(),
            stored->header_length);
    return;
  }

  const FieldList& fields = document.fields();
  out.Add("numchild %u : ", fields.size());
  out.Add(" { ");
  for (uint32_t i = 0; i < fields.size() && out.room() >= kRoomForNextField; ++i) {
    if (fields[i] != nullptr) {
      out.Add("\n");
      ToString(*fields[i], with_times, out);
    }
    if (i + 1 < fields.size()) out.Add(", ");
  }
  out.Add(document.IsRoot() ? " }\n" : " }");
}

void ToString(const DocKeyValue& field, bool with_times, BoundedText& out) {
  if (!out.HasRoomForItem()) return;
  if (with_times) {
    const auto& [created, updated, deleted] = field.times;
    out.Add("ct:%llx.%llx, ut:%llx.%llx, dt:%llx.%llx, ", created.time, created.uniq, updated.time,
            updated.uniq, deleted.time, deleted.uniq);
  }
  out.Add("type %u, keysize %u, valuesize %u, ", field.value.GetType(), field.key.size(),
          field.value_size);
  if (field.IsArrayElement()) {
    AddArrayIndex(*field.array_index, with_times, out);
  } else {
    out.Add("order %u, key:%.*s, ", field.order_index, field.key.size(), field.key);
  }
  AddValue(field.value, with_times, out);
}

void PrintDocument(Document& document, bool with_times) {
  BoundedText text(kPrintCapacity);
  ToString(document, with_times, text);
  PrintDiagnostic("%s", text.str());
}

void printOrder(const DocKeyValue& field) {
  if (field.IsArrayElement()) return;
  const char initial = field.key.empty() ? ' ' : field.key.front();
  PrintDiagnostic(" (%c/%d %d)", initial, field.key.size(), field.order_index);
}

void printChildOrder(Document& document) {
  for (const DocKeyValue* field : document.fields().live()) {
    printOrder(*field);
  }
}

}  // namespace vorn::fs
