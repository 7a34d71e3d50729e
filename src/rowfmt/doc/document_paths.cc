// The operations of Document that take a field path.

#include "base/arena.h"
#include "rowfmt/diagnostics.h"
#include "rowfmt/doc/document.h"

namespace vorn::fs {
namespace {

// Which times to set to kInheritedTime.
enum Stamp : unsigned { kCreate = 1, kUpdate = 2, kDelete = 4 };

void StampTimes(TimeDescriptor& times, unsigned stamps) {
  if (stamps & kCreate) times.create_time = kInheritedTime;
  if (stamps & kUpdate) times.update_time = kInheritedTime;
  if (stamps & kDelete) times.delete_time = kInheritedTime;
}

// An array reads any component as a number.
int FindComponent(Document& document, std::string_view text) {
  return document.IsArray() ? document.FindElement(StringToNum(text)) : document.FindElement(text);
}

int FindKeyOnly(Document& document, std::string_view text) { return document.FindElement(text); }

int FindNothing(Document&, std::string_view) { return kFieldNotFound; }

// How the operations that write by path differ.
struct WriteRules {
  int (*find)(Document&, std::string_view) = FindComponent;
  unsigned root = kCreate | kUpdate;
  unsigned old_field_on_way = kCreate | kUpdate;
  unsigned new_field_on_way = kCreate | kUpdate;
  unsigned new_document = kCreate | kUpdate;
  unsigned leaf = kCreate | kUpdate;
  std::string_view bad_path = "Failed to parse the fieldname\n";
};

constexpr WriteRules kAppendRules = {};
constexpr WriteRules kSetRules = {.root = kCreate | kUpdate | kDelete};
constexpr WriteRules kAddRules = {.find = FindNothing,
                                  .leaf = kCreate | kUpdate | kDelete,
                                  .bad_path = "Failed to parse the fieldname 2\n"};
constexpr WriteRules kDeleteRules = {.find = FindKeyOnly,
                                     .root = kUpdate,
                                     .old_field_on_way = 0,
                                     .new_field_on_way = kUpdate,
                                     .new_document = 0,
                                     .leaf = kUpdate | kDelete};

// Goes down the path and changes the documents only on the way back up, when it can no longer fail.
class PathWriter {
 public:
  PathWriter(const WriteRules& rules, JsonFieldNameParser& path, DocValue value)
      : rules_(rules), path_(path), value_(value) {}

  Status WriteTo(Document& document) {
    VORN_TRY(Descend(document, 0));
    if (document.IsRoot()) StampTimes(document.times(), rules_.root);
    return Status::Ok();
  }

 private:
  Status Descend(Document& document, int depth) {
    VORN_TRY(document.EnsureFullyDecoded());
    const Result<PathComponent> component = path_.GetNextField();
    if (!component.ok() || depth > kMaxDocumentDepth) return RefuseInput(rules_.bad_path);

    const int position = rules_.find(document, component->text);
    if (component->IsLast()) {
      StampTimes(PlaceLeaf(document, position, component->text).times, rules_.leaf);
      return Status::Ok();
    }
    if (position == kFieldNotFound) return DescendIntoNew(document, *component, depth);

    DocKeyValue& field = *document.fields()[position];
    if (!field.value.IsDocument()) return Status(EINVAL);
    VORN_TRY(Descend(*field.value.GetDocument(), depth + 1));
    StampTimes(field.times, rules_.old_field_on_way);
    return Status::Ok();
  }

  Status DescendIntoNew(Document& document, const PathComponent& component, int depth) {
    const DocType type = component.IndexFollows() ? DocType::kArray : DocType::kMap;
    Document* child = Document::NewNested(document.arena(), type);
    VORN_TRY(Descend(*child, depth + 1));
    StampTimes(child->times(), rules_.new_document);

    DocKeyValue& field = AppendField(document, component.text, DocValue::OfDocument(child));
    StampTimes(field.times, rules_.new_field_on_way);
    if (child->IsArray()) field.order_index = 0;  // As stored documents have it.
    return Status::Ok();
  }

  DocKeyValue& PlaceLeaf(Document& document, int position, std::string_view key) const {
    if (position == kFieldNotFound) return AppendField(document, key, value_);
    if (document.IsArray()) document.fields().SetAbsoluteIndex(position, StringToNum(key));
    DocKeyValue& field = *document.fields()[position];
    field.SetValue(value_);
    return field;
  }

  static DocKeyValue& AppendField(Document& document, std::string_view key, DocValue value) {
    auto* field = document.arena().New<DocKeyValue>();
    field->SetKeyValue(document.arena(), key, document.IsArray(), value);
    document.AppendElement(field, /*set_order=*/true);
    return *field;
  }

  const WriteRules& rules_;
  JsonFieldNameParser& path_;
  DocValue value_;
};

std::optional<PathComponent> NextForLookup(JsonFieldNameParser& path) {
  const Result<PathComponent> component = path.GetNextField();
  if (component.ok()) return *component;
  PrintDiagnostic("Failed to parse the fieldname.\n");
  return std::nullopt;
}

// The document in `field`, if it is of the kind that the path goes on with.
Document* DocumentBelow(const DocKeyValue* field, const PathComponent& component) {
  const DocType wanted = component.IndexFollows() ? DocType::kArray : DocType::kMap;
  return field != nullptr && field->value.GetType() == wanted ? field->value.GetDocument()
                                                              : nullptr;
}

template <typename T, typename Getter>
Result<T> TypedValue(const DocValue* value, DocType type, Getter get) {
  if (value == nullptr || value->GetType() != type) return Status(EINVAL);
  return static_cast<T>((value->*get)());
}

}  // namespace

Status Document::set(std::string_view path, DocValue value) {
  JsonFieldNameParser parser(path);
  return createOrInsertElement(parser, value, SetOrAppend::kSet);
}

Status Document::set(std::string_view path, std::string_view text) {
  return set(path, DocValue::Utf8(text));
}

Status Document::set(std::string_view path, const DecimalValue& value) {
  return set(path, DocValue::OfDecimal(arena(), value));
}

Status Document::set(std::string_view path, Document* nested) {
  return set(path, DocValue::OfDocument(nested));
}

Status Document::setBinary(std::string_view path, std::string_view bytes) {
  return set(path, DocValue::Binary(bytes));
}

Status Document::setDate(std::string_view path, int64_t days) {
  return set(path, DocValue::Date(days));
}

Status Document::setTime(std::string_view path, int64_t millis) {
  return set(path, DocValue::Time(millis));
}

Status Document::setTimestamp(std::string_view path, int64_t millis) {
  return set(path, DocValue::Timestamp(millis));
}

Status Document::setInterval(std::string_view path, int64_t millis) {
  return set(path, DocValue::Interval(millis));
}

Status Document::setArray(std::string_view path, std::span<const DocValue> values) {
  return setOrAppendArray(path, values, SetOrAppend::kSet);
}

Status Document::appendArray(std::string_view path, std::span<const DocValue> values) {
  return setOrAppendArray(path, values, SetOrAppend::kAppend);
}

Status Document::setOrAppendArray(std::string_view path, std::span<const DocValue> values,
                                  SetOrAppend mode) {
  Document* array = NewNested(arena(), DocType::kArray);
  array->isRoot_ = path.size() == 1 && path.front() == '\0';
  for (const DocValue& value : values) {
    if (value.GetType() == DocType::kMap) value.GetDocument()->isRoot_ = false;
    const auto index = ArrayIndexDescriptor::AtPosition(array->fields_.size());
    auto* element = arena().New<DocKeyValue>();
    element->SetArrayKeyValue(arena().New<ArrayIndexDescriptor>(index), value);
    StampTimes(element->times, kCreate | kUpdate);
    array->fields_.Append(element);
  }

  JsonFieldNameParser parser(path);
  return createOrInsertElement(parser, array->self_, mode);
}

Status Document::createOrInsertElement(JsonFieldNameParser& path, DocValue value,
                                       SetOrAppend mode) {
  const WriteRules& rules = mode == SetOrAppend::kSet ? kSetRules : kAppendRules;
  return PathWriter(rules, path, value).WriteTo(*this);
}

Status Document::AddElement(JsonFieldNameParser& path, DocValue value) {
  return PathWriter(kAddRules, path, value).WriteTo(*this);
}

Status Document::setDelete(std::string_view path) {
  JsonFieldNameParser parser(path);
  return setDelete(parser, DocValue::Null());
}

Status Document::setDelete(JsonFieldNameParser& path, DocValue value) {
  return PathWriter(kDeleteRules, path, value).WriteTo(*this);
}

Status Document::deleteField(std::string_view path) {
  JsonFieldNameParser parser(path);
  return DeleteElement(parser);
}

Status Document::DeleteElement(JsonFieldNameParser& path) {
  for (Document* document = this; document != nullptr;) {
    VORN_TRY(document->EnsureFullyDecoded());
    const Result<PathComponent> component = path.GetNextField();
    if (!component.ok()) return RefuseInput("Failed to parse the fieldname in delete\n");

    const int position = FindComponent(*document, component->text);
    if (position == kFieldNotFound) break;
    if (component->IsLast()) {
      document->fields_.Remove(position);
      break;
    }
    const DocValue& value = document->fields_[position]->value;
    document = value.IsDocument() ? value.GetDocument() : nullptr;
  }
  return Status::Ok();
}

const DocValue* Document::getValue(std::string_view path) {
  JsonFieldNameParser parser(path);
  return GetValueAtPath(parser);
}

const DocValue* Document::GetValueAtPath(JsonFieldNameParser& path) {
  for (Document* document = this; document != nullptr;) {
    const std::optional<PathComponent> component = NextForLookup(path);
    if (!component || (document->is_array_ && !component->is_index)) break;
    if (component->IsEmptyIndex()) {
      if (component->IsLast()) return &document->self_;
      PrintDiagnostic("Array IN() was used followed by subfield.\n");
      break;
    }

    DocKeyValue* field = document->GetKeyValueAtIndex(FindComponent(*document, component->text));
    if (field != nullptr && component->IsLast()) return &field->value;
    document = DocumentBelow(field, *component);
  }
  return nullptr;
}

DocKeyValue* Document::GetKeyValueAtPath(std::string_view path) {
  JsonFieldNameParser parser(path);
  return GetKeyValueAtPath(parser);
}

DocKeyValue* Document::GetKeyValueAtPath(JsonFieldNameParser& path) {
  for (Document* document = this; document != nullptr;) {
    const std::optional<PathComponent> component = NextForLookup(path);
    if (!component) break;
    DocKeyValue* field = document->GetKeyValueAtIndex(FindComponent(*document, component->text));
    if (component->IsLast()) return field;
    document = DocumentBelow(field, *component);
  }
  return nullptr;
}

Result<std::string_view> Document::getString(std::string_view path) {
  return TypedValue<std::string_view>(getValue(path), DocType::kString, &DocValue::GetBytes);
}

Result<std::string_view> Document::getBytes(std::string_view path) {
  return TypedValue<std::string_view>(getValue(path), DocType::kBinary, &DocValue::GetBytes);
}

Result<bool> Document::getBoolean(std::string_view path) {
  return TypedValue<bool>(getValue(path), DocType::kBoolean, &DocValue::BoolValue);
}

Result<int8_t> Document::getInt8(std::string_view path) {
  return TypedValue<int8_t>(getValue(path), DocType::kByte, &DocValue::INT64Value);
}

Result<int32_t> Document::getInt(std::string_view path) {
  return TypedValue<int32_t>(getValue(path), DocType::kInt, &DocValue::INT64Value);
}

Result<int64_t> Document::getLong(std::string_view path) {
  return TypedValue<int64_t>(getValue(path), DocType::kLong, &DocValue::INT64Value);
}

Result<uint32_t> Document::getArraySize(std::string_view path) {
  const Document* array = getArrayDoc(path);
  if (array == nullptr) return Status(EINVAL);
  return array->fields_.size();
}

Document* Document::getArrayDoc(std::string_view path) {
  const DocValue* value = getValue(path);
  return value != nullptr && value->IsArray() ? value->GetDocument() : nullptr;
}

}  // namespace vorn::fs
