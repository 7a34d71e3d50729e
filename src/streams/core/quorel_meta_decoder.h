#pragma once

#include "table/json/json_record.h"
#include "vorn/export.h"

namespace vorn::fs {

class Arena;
class Document;
class QuorelInternalDefaults;
class QuorelTopicMetaEntryTag;

// Reads the "tag" sub-document of a topic row back into a QuorelTopicMetaEntryTag: the source
// table's upstream descriptor, its column families and the change-data description. Strict about
// the family arrays (their lengths) and the change-data description (its required fields and data
// types); a missing optional field, or one of another type, is skipped.
//
// Made for one conversion in the caller's arena, which also holds the record views it makes. One
// thread at a time.
class QuorelMetaDecoder {
 public:
  QuorelMetaDecoder(const QuorelInternalDefaults& defaults, Arena* arena)
      : defaults_(defaults), arena_(arena) {}

  // True when `tag` holds the decoded tag; false for a value that is no document (`tag` then
  // untouched) or a tag whose strict parts are malformed (`tag` then partly filled: discard it).
  bool ExtractQuorelTopicMetaEntryTag(const JsonValue* value, QuorelTopicMetaEntryTag* tag);
  // The same for the "tag" value of a topic document.
  VORN_EXPORT bool ExtractQuorelTopicMetaEntryTag(Document* topicDocument,
                                                  QuorelTopicMetaEntryTag* tag);

 private:
  // The upstream descriptor and the column families; false when they are malformed.
  bool ExtractUpstream(JsonRecord& record, QuorelTopicMetaEntryTag* tag);
  bool ExtractCdcInfo(JsonRecord& record, QuorelTopicMetaEntryTag* tag);
  JsonRecord* View(const JsonValue& value);

  const QuorelInternalDefaults& defaults_;
  Arena* arena_;
};

}  // namespace vorn::fs
