/*
 * Turns the tag map of a JSON topic row into its protobuf message. Both public entry points end in
 * one path: the value is checked to be a map, wrapped as a record in the caller's arena and read
 * in two passes, first the upstream descriptor with the column families, then the change-data
 * description. The passes fill the same message, and the second is skipped when the first fails.
 * Field names come from the defaults object, which is held by reference and must outlive the
 * decoder.
 */
#include "streams/core/quorel_meta_decoder.h"

#include "base/arena.h"
#include "base/trace.h"
#include "proto/quorelserver.pb.h"
#include "rowfmt/doc/document.h"

namespace vorn::fs {
namespace {

// A missing field arrives as null and counts as no map, so a caller that accepts absence has to
// test for null first, as both passes do.
bool IsMap(const JsonValue* value) { return value != nullptr && value->GetType() == DocType::kMap; }

// A string field, when present, of the string type and not empty.
bool TakeText(JsonRecord& record, const std::string& name, std::string* into) {
  const JsonValue* value = record.getValue(name);
  // An empty string counts as absent, so the message field stays unset. On false the output keeps
  // its earlier contents and must not be used.
  if (value == nullptr || value->GetType() != DocType::kString || value->GetBytes().empty()) {
    return false;
  }
  into->assign(value->GetBytes());
  return true;
}

}  // namespace

// Gives a map value the record interface, so that its fields can be read by name. Callers check
// for a map first; null means that the decoder has no arena.
JsonRecord* QuorelMetaDecoder::View(const JsonValue& value) {
  if (arena_ == nullptr) return nullptr;
  JsonRecord* record = JsonRecord::New(*arena_);
  record->document = value.GetDocument();
  return record;
}

bool QuorelMetaDecoder::ExtractQuorelTopicMetaEntryTag(Document* topicDocument,
                                                       QuorelTopicMetaEntryTag* tag) {
  if (topicDocument == nullptr || arena_ == nullptr) return false;
  JsonRecord topic(*arena_, {});
  topic.document = topicDocument;
  return ExtractQuorelTopicMetaEntryTag(topic.getValue(defaults_.ftopictag()), tag);
}

bool QuorelMetaDecoder::ExtractQuorelTopicMetaEntryTag(const JsonValue* value,
                                                       QuorelTopicMetaEntryTag* tag) {
  if (!IsMap(value)) return false;
  JsonRecord* record = View(*value);
  if (record == nullptr) return false;
  // The families and included fields are appended further down, so without this a reused message
  // would keep its old entries.
  tag->Clear();
  return ExtractUpstream(*record, tag) && ExtractCdcInfo(*record, tag);
}

bool QuorelMetaDecoder::ExtractUpstream(JsonRecord& record, QuorelTopicMetaEntryTag* tag) {
  const JsonValue* up_value = record.getValue(defaults_.ftopictagupstreamdesc());
  // A tag without a descriptor is well formed, but it ends this pass: the family arrays are then
  // not read. The change description still follows.
  if (up_value == nullptr) return true;
  if (!IsMap(up_value)) return false;
  JsonRecord* up = View(*up_value);
  if (up == nullptr) return false;
  TableUpstreamDesc desc;
  bool any = false;
  std::string text;
  if (TakeText(*up, defaults_.ftopictagupstreamdescclustername(), &text)) {
    desc.set_clustername(text);
    any = true;
  }
  if (TakeText(*up, defaults_.ftopictagupstreamdesctablepath(), &text)) {
    desc.set_tablepath(text);
    any = true;
  }
  if (TakeText(*up, defaults_.ftopictagupstreamdesctableuuid(), &text)) {
    desc.set_tableuuid(text);
    any = true;
  }
  bool flag = false;
  int64_t number = 0;
  // A failed read is taken as an absent field. The locals are shared between fields, so each is
  // used only after a successful read.
  if (up->getBoolean(defaults_.ftopictagupstreamdescispaused(), flag).ok()) {
    desc.set_ispaused(flag);
    any = true;
  }
  if (up->getLong(defaults_.ftopictagupstreamdescidx(), number).ok()) {
    desc.set_idx(static_cast<uint32_t>(number));
    any = true;
  }
  if (up->getLong(defaults_.ftopictagupstreamdescreplicaidxinupstream(), number).ok()) {
    desc.set_replicaidxinupstream(static_cast<uint32_t>(number));
    any = true;
  }
  if (up->getBoolean(defaults_.ftopictagupstreamdescmultiversion(), flag).ok()) {
    desc.set_multiversion(flag);
    any = true;
  }
  // Stored only when some field was found, so an empty descriptor map leaves the tag's descriptor
  // unset.
  if (any) *tag->mutable_upstreamdesc() = std::move(desc);

  int ids = 0;
  // The family arrays sit in the tag record itself, not in the descriptor map. The id count sets
  // the number of families, and the other arrays are measured against it.
  if (const Status size = record.getArraySize(defaults_.ftopictagcolumnfamilyids(), ids);
      !size.ok()) {
    // A source table without column families. Its change description is still read, so that an
    // edit writes the row back with it.
    VORN_ERROR(Global, "json record->src column family err(%d): no cfs", size.code());
    return true;
  }
  int names = 0;
  if (const Status size = record.getArraySize(defaults_.ftopictagcolumnfamilynames(), names);
      !size.ok()) {
    VORN_ERROR(Global, "json record->src column family err(%d): has %d ids, but no cf names",
               size.code(), ids);
    return false;
  }
  // Entry i of each array describes the same family, and the loop below indexes them all by the id
  // count, so three ids with two names are refused.
  if (names != ids) return false;
  int paths = 0;
  bool with_paths = true;
  if (const Status size = record.getArraySize(defaults_.ftopictagcolumnfamilyjsonpaths(), paths);
      !size.ok()) {
    VORN_DEBUG(Global, "json record->src column family err(%d):has %d ids, but no cf paths",
               size.code(), ids);
    // Paths are optional only as a whole: without the array each family's path stays unset, but
    // three ids with two paths fail.
    with_paths = false;
  } else if (paths != ids) {
    return false;
  }
  int n = 0;
  JsonValue** id_values = record.getArrayAndSize(defaults_.ftopictagcolumnfamilyids(), n);
  JsonValue** name_values = record.getArrayAndSize(defaults_.ftopictagcolumnfamilynames(), n);
  JsonValue** path_values =
      with_paths ? record.getArrayAndSize(defaults_.ftopictagcolumnfamilyjsonpaths(), n) : nullptr;
  if (id_values == nullptr || name_values == nullptr || (with_paths && path_values == nullptr)) {
    return false;
  }
  for (int i = 0; i < ids; ++i) {
    ColumnFamily& family = *tag->add_srccolumnfamilymap();
    family.set_id(static_cast<int32_t>(id_values[i]->INT64Value()));
    family.set_name(std::string(name_values[i]->GetBytes()));
    if (with_paths) family.set_jsonpath(std::string(path_values[i]->GetBytes()));
    VORN_DEBUG(Global, "json record->src column family: id(%d) name(%s) path(%s)", family.id(),
               family.name(), with_paths ? family.jsonpath() : std::string("NULL"));
  }
  return true;
}

bool QuorelMetaDecoder::ExtractCdcInfo(JsonRecord& record, QuorelTopicMetaEntryTag* tag) {
  const JsonValue* cdc_value = record.getValue(defaults_.ftopictagcdcinfo());
  if (cdc_value == nullptr) return true;
  if (!IsMap(cdc_value)) {
    VORN_ERROR(Global, "json record->src cdcinfo is not a doc, its type is %d",
               static_cast<int>(cdc_value->GetType()));
    return false;
  }
  JsonRecord* cdc = View(*cdc_value);
  if (cdc == nullptr) return false;
  // Created in the tag before any field is read, so a failure below leaves it there incomplete.
  CDCInfo& info = *tag->mutable_cdcinfo();
  int64_t number = 0;
  if (const Status read = cdc->getLong(defaults_.ftopictagcdcinfoversion(), number); !read.ok()) {
    VORN_ERROR(Global, "json record->src get cdcinfo version falied, err(%d)", read.code());
    return false;
  }
  info.set_version(static_cast<int32_t>(number));
  // One entry per required data type, so that both share one read, range check and setter call.
  // The messages serve as format strings: the first takes the error code, the second a long, hence
  // the cast of the number.
  struct DataType {
    const std::string& field;
    const char* failed;
    const char* invalid;
    void (CDCInfo::*set)(CDCDataType);
  };
  const DataType types[] = {
      {defaults_.ftopictagcdcinfoprevdatatype(),
       "json record->src get cdcinfo prevDataType falied, err(%d)",
       "json record->src no prevdatatype(%ld) not valid", &CDCInfo::set_prevdatatype},
      {defaults_.ftopictagcdcinfonewdatatype(),
       "json record->src get cdcinfo newDataType falied, err(%d)",
       "json record->src no newdatatype(%ld) not valid", &CDCInfo::set_newdatatype},
  };
  for (const DataType& type : types) {
    if (const Status read = cdc->getLong(type.field, number); !read.ok()) {
      VORN_ERROR(Global, type.failed, read.code());
      return false;
    }
    // Tested on the 64-bit number before the cast, so that a value outside the enum is refused
    // instead of stored. Both end values are accepted.
    if (number < CDT_NONE || number > CDT_ROW) {
      VORN_ERROR(Global, type.invalid, static_cast<long>(number));
      return false;
    }
    (info.*type.set)(static_cast<CDCDataType>(number));
  }
  // Looking the field up first tells absence, which is accepted, from a present field that yields
  // no array, which is an error.
  if (cdc->getValue(defaults_.ftopictagcdcinfoincludefields()) == nullptr) return true;
  int n = 0;
  JsonValue** fields = cdc->getArrayAndSize(defaults_.ftopictagcdcinfoincludefields(), n);
  if (fields == nullptr) return false;
  VORN_DEBUG(Global, "record->src: includeDataType(%d) famnum(%d)",
             static_cast<int>(info.newdatatype()), n);
  for (int i = 0; i < n; ++i) {
    if (!IsMap(fields[i])) return false;
    JsonRecord* element = View(*fields[i]);
    if (element == nullptr) return false;
    Qualifier& included = *info.add_includefields();
    if (const Status read =
            element->getLong(defaults_.ftopictagcdcinfoincludefieldsfamily(), number);
        !read.ok()) {
      VORN_ERROR(Global, "json record->src get cdcinfo includefamid falied, err(%d)", read.code());
      return false;
    }
    included.set_cfid(static_cast<int32_t>(number));
    // The entry already holds its family id and stays in the message without columns, both here
    // and when the qualifiers yield no array.
    if (element->getValue(defaults_.ftopictagcdcinfoincludefieldsqualifers()) == nullptr) continue;
    int count = 0;
    JsonValue** qualifiers =
        element->getArrayAndSize(defaults_.ftopictagcdcinfoincludefieldsqualifers(), count);
    if (qualifiers == nullptr) continue;
    VORN_DEBUG(Global, "record->src: famid(%d) qualnum(%d)", included.cfid(), count);
    for (int q = 0; q < count; ++q) included.add_columns(std::string(qualifiers[q]->GetBytes()));
  }
  return true;
}

}  // namespace vorn::fs
