#include "standin/streams/message_document.h"

#include <array>
#include <cerrno>

#include "rowfmt/byte_reader.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/doc/field_record.h"

namespace vorn::standin {
namespace {

using fs::DocType;
using fs::DocValue;
using fs::Status;
using fs::TimeAndUniq;

std::optional<Batch> BatchOf(fs::Document& document) {
  const DocValue* count = document.getValue("c");
  if (count == nullptr || !count->IsInteger() || count->INT64Value() <= 0) return std::nullopt;
  Batch batch{.count = static_cast<uint32_t>(count->INT64Value())};
  const DocValue* id = document.getValue("i");
  const DocValue* seq = document.getValue("s");
  if (id != nullptr && seq != nullptr && id->IsInteger() && seq->IsInteger()) {
    batch.producer = id->INT64Value();
    batch.sequence = static_cast<int32_t>(seq->INT64Value());
  }
  const DocValue* expiry = document.getValue("m[0].expireIdProd");
  batch.expires_producer = expiry != nullptr && expiry->BoolValue();
  return batch;
}

// The fields that a batch is read from, as the first walk finds them. A value of no type is a
// field that is not there.
struct BatchFields {
  DocValue count;
  DocValue id;
  DocValue sequence;
  DocValue expiry;

  std::optional<Batch> ToBatch() const {
    if (!count.IsInteger() || count.INT64Value() <= 0) return std::nullopt;
    Batch batch{.count = static_cast<uint32_t>(count.INT64Value())};
    if (id.IsInteger() && sequence.IsInteger()) {
      batch.producer = id.INT64Value();
      batch.sequence = static_cast<int32_t>(sequence.INT64Value());
    }
    batch.expires_producer = expiry.GetType() == DocType::kBoolean && expiry.BoolValue();
    return batch;
  }
};

// What a level of the document holds for the batch: the root its fields, the message list its
// first message, which holds the expiry mark.
enum class Watch { kNone, kRoot, kMessages, kFirstMessage };

// Whether a scalar's value is written as the bytes it was read from whenever its head is: true for
// all but the types whose width the writer chooses from the value.
bool ValueFollowsHead(DocType type) {
  return type != DocType::kDecimal && (type < DocType::kDate || type > DocType::kInterval);
}

// Whether `bytes` are those of the value as the writer writes it.
bool WrittenAs(std::string_view bytes, const fs::EncodedScalar& scalar) {
  if (bytes.size() != scalar.size() || !bytes.starts_with(scalar.fixed.view())) return false;
  // A string or a binary is read in place.
  const std::string_view rest = bytes.substr(scalar.fixed.size());
  return rest.data() == scalar.tail.data() || rest == scalar.tail;
}

// Writes a head as the writer does: every time as inherited, an element's key against the row time.
Status EncodeHead(const fs::DocKeyValue& field, bool in_array, uint32_t size, TimeAndUniq row_time,
                  fs::RecordBytes& out) {
  return fs::EncodeFieldHead(field, size, {.row_time = row_time, .in_array = in_array}, out);
}

}  // namespace

// The one walk over the body: each record parsed as the document parser parses it.
class MessageDocument::Walk {
 public:
  Walk(MessageDocument& document, TimeAndUniq row_time)
      : document_(document), reader_(document.body_), row_time_(row_time) {
    map_ = DocValue::OfDocument(fs::Document::NewNested(document.arena_, DocType::kMap));
    array_ = DocValue::OfDocument(fs::Document::NewNested(document.arena_, DocType::kArray));
  }

  // The length of the body.
  fs::Result<size_t> Read(BatchFields* fields) {
    fields_ = fields;
    VORN_TRY(Body({.parent = row_time_, .watch = Watch::kRoot}, 0));
    return reader_.position();
  }

 private:
  struct Level {
    bool in_array = false;
    TimeAndUniq parent;  // As the parser resolves it.
    Watch watch = Watch::kNone;
  };

  // A map field's head that was read before and is written as it came, with the bytes of the key
  // and the value after it: the same head bytes are read the same way again (and one that made a
  // delete marker has already said so).
  struct KnownHead {
    std::string_view head;
    size_t rest = 0;
  };

  Status Body(const Level& level, int depth) {
    if (depth > fs::kMaxDocumentDepth) return Status(EINVAL);
    const fs::FieldContext context{
        .row_time = row_time_, .parent_time = level.parent, .in_array = level.in_array};
    std::string_view previous;
    for (uint32_t position = 0;; ++position) {
      const size_t begin = reader_.position();
      const auto type_byte = reader_.Read<uint8_t>();
      if (type_byte == fs::kEndOfBody) break;
      if (level.watch == Watch::kNone && !level.in_array && TakeKnownHead(begin)) continue;
      fs::DocKeyValue field;
      fs::FieldHead head;
      // The first message is read whole: its key is checked below.
      const bool element = level.in_array && (level.watch != Watch::kMessages || position != 0);
      uint8_t uniquifier = element ? TakeKnownElement(begin, field, head) : 0;
      const bool parsed = uniquifier == 0;
      if (parsed) {
        VORN_ASSIGN(head, fs::ParseFieldHead(type_byte, reader_, context, document_.arena_, field));
      }
      const size_t head_end = reader_.position() - field.key.size();
      const bool nested = head.type >= DocType::kMap;
      field.value = !nested                      ? fs::ParseScalar(head, reader_, document_.arena_)
                    : head.type == DocType::kMap ? map_
                                                 : array_;
      VORN_TRY(reader_.status());
      if (parsed && level.in_array) uniquifier = NoteElement(begin, head_end, field, head);
      document_.has_deletes_ |= field.IsDeleteMarker();

      Watch below = Watch::kNone;
      if (level.watch == Watch::kRoot || level.watch == Watch::kFirstMessage) {
        // A lookup bisects a map, which it takes to be in key order.
        if (position != 0 && !(previous < field.key)) return Status(EINVAL);
        previous = field.key;
        VORN_ASSIGN(below, Note(level.watch, field));
      } else if (level.watch == Watch::kMessages && position == 0) {
        // An array of absolute keys is looked up by key, not by position.
        if (field.array_index->type != fs::ArrayIndexTypeAssociative) return Status(EINVAL);
        if (head.type == DocType::kMap) below = Watch::kFirstMessage;
      }

      Rewrite rewrite{.field = field,
                      .in_array = level.in_array,
                      .begin = static_cast<uint32_t>(begin),
                      .head_end = static_cast<uint32_t>(head_end),
                      .uniquifier = uniquifier};
      if (!nested) {
        VORN_TRY(Scalar(rewrite, level.in_array ? nullptr : &head));
        continue;
      }
      rewrite.body_begin = static_cast<uint32_t>(reader_.position());
      const size_t at = document_.rewrites_.size();
      document_.rewrites_.push_back(rewrite);
      VORN_TRY(Body({.in_array = head.type == DocType::kArray,
                     .parent = field.times.update_time,
                     .watch = below},
                    depth + 1));
      document_.rewrites_[at].body_end = static_cast<uint32_t>(reader_.position());
    }
    return reader_.status();
  }

  // The batch's share of a field of the root or of the first message; what to watch below it.
  fs::Result<Watch> Note(Watch watch, const fs::DocKeyValue& field) {
    if (watch == Watch::kFirstMessage) {
      if (field.key != "expireIdProd") return Watch::kNone;
      // Any other value is true or false as the tree tells.
      if (field.value.GetType() != DocType::kBoolean) return Status(EINVAL);
      fields_->expiry = field.value;
      return Watch::kNone;
    }
    if (field.key == "c") fields_->count = field.value;
    if (field.key == "i") fields_->id = field.value;
    if (field.key == "s") fields_->sequence = field.value;
    return field.key == "m" && field.value.IsArray() ? Watch::kMessages : Watch::kNone;
  }

  // A scalar just read. Its value must come out as it came; a map field's head too, when it is
  // to be copied (the head of an element is written anew). `head` is a map field's.
  Status Scalar(Rewrite& rewrite, const fs::FieldHead* head) {
    const std::string_view body = reader_.buffer();
    const size_t value_at = rewrite.head_end + rewrite.field.key.size();
    const fs::EncodedScalar scalar(rewrite.field.value);
    if (!WrittenAs(body.substr(value_at, reader_.position() - value_at), scalar)) {
      return Status(EINVAL);
    }
    if (head == nullptr) {
      rewrite.value_size = static_cast<uint32_t>(scalar.size());
      document_.rewrites_.push_back(rewrite);
      return Status::Ok();
    }
    fs::RecordBytes written;
    VORN_TRY(EncodeHead(rewrite.field, false, static_cast<uint32_t>(scalar.size()), {}, written));
    const std::string_view came = body.substr(rewrite.begin, rewrite.head_end - rewrite.begin);
    if (came != written.view()) return Status(EINVAL);
    if (ValueFollowsHead(head->type)) {
      known_[next_known_++ % known_.size()] = {.head = came,
                                               .rest = reader_.position() - rewrite.head_end};
    }
    return Status::Ok();
  }

  // An element's head that came as the writer writes it, and ends with its uniquifier bytes: a
  // head of the same bytes before those is read the same way, whatever they are (an element's key
  // ends with them). Its times are inherited, so the level it was read at does not matter.
  struct KnownElement {
    std::string_view prefix;  // Before the uniquifier bytes.
    fs::DocKeyValue field;
    fs::FieldHead head;
  };

  // The uniquifier bytes' count of an element that came as the writer writes it, which is then
  // known; else 0.
  uint8_t NoteElement(size_t begin, size_t end, const fs::DocKeyValue& field,
                      const fs::FieldHead& head) {
    const fs::ArrayIndexDescriptor& index = *field.array_index;
    const std::string_view came = reader_.buffer().substr(begin, end - begin);
    if (index.type != fs::ArrayIndexTypeAssociative || index.uniq_length == 0 ||
        !came.ends_with(index.uniquifier())) {
      return 0;
    }
    fs::RecordBytes written;
    if (!EncodeHead(field, true, head.value_size, row_time_, written).ok() ||
        written.view() != came) {
      return 0;
    }
    elements_[next_element_++ % elements_.size()] = {
        .prefix = came.substr(0, came.size() - index.uniq_length), .field = field, .head = head};
    return index.uniq_length;
  }

  // Reads the head of an element that is known but for its uniquifier bytes; their count, or 0.
  // Its type byte has been read.
  uint8_t TakeKnownElement(size_t begin, fs::DocKeyValue& field, fs::FieldHead& head) {
    const std::string_view here = reader_.buffer().substr(begin);
    for (const KnownElement& known : elements_) {
      if (known.prefix.empty() || !here.starts_with(known.prefix)) continue;
      const fs::ArrayIndexDescriptor& like = *known.field.array_index;
      const std::string_view uniquifier = here.substr(known.prefix.size(), like.uniq_length);
      if (uniquifier.size() != like.uniq_length) return 0;  // The parser tells what is wrong.
      reader_.ReadBytes(known.prefix.size() - 1 + uniquifier.size());
      auto* index = document_.arena_.New<fs::ArrayIndexDescriptor>(like);
      uniquifier.copy(index->uniq_bytes.data(), uniquifier.size());
      field = known.field;
      field.array_index = index;
      head = known.head;
      return like.uniq_length;
    }
    return 0;
  }

  // Reads past a map field whose head is known; its type byte has been read.
  bool TakeKnownHead(size_t begin) {
    const std::string_view here = reader_.buffer().substr(begin);
    for (const KnownHead& known : known_) {
      if (known.head.empty() || !here.starts_with(known.head)) continue;
      // Bytes that run out fail the reader, and so the body.
      reader_.ReadBytes(known.head.size() - 1 + known.rest);
      return true;
    }
    return false;
  }

  MessageDocument& document_;
  fs::ByteReader reader_;
  TimeAndUniq row_time_;
  DocValue map_;
  DocValue array_;
  BatchFields* fields_ = nullptr;
  std::array<KnownHead, 4> known_;
  size_t next_known_ = 0;
  std::array<KnownElement, 4> elements_;
  size_t next_element_ = 0;
};

MessageDocument::MessageDocument(std::string_view bytes, Road road) : bytes_(bytes) {
  if (road == Road::kTree || !WalkBody()) Decode();
}

MessageDocument::~MessageDocument() = default;

bool MessageDocument::WalkBody() {
  fs::ByteReader reader(bytes_);
  const fs::Result<fs::DocHeader> header = fs::ParseDocHeader(reader);
  if (!header.ok() || header->root_times.compressed) return false;
  header_ = *header;
  body_ = bytes_.substr(reader.position());
  // Most messages are an element and a few fields of some dozens of bytes.
  rewrites_.reserve(body_.size() / 64 + 8);
  BatchFields fields;
  const fs::Result<size_t> length = Walk(*this, header_.root_times.row_time).Read(&fields);
  if (!length.ok()) return false;
  body_ = body_.substr(0, *length);
  batch_ = fields.ToBatch();
  return batch_.has_value();
}

void MessageDocument::Decode() {
  rewrites_.clear();
  arena_.FreeMem();
  const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(arena_, bytes_);
  if (!document.ok()) return;
  tree_ = *document;
  batch_ = BatchOf(*tree_);
}

bool MessageDocument::Stamp(int64_t time, std::string* out) {
  out->clear();
  // The header grows by the time, and keys relative to it may change width: a little room spares
  // the string a second allocation.
  out->reserve(bytes_.size() + 64);
  const TimeAndUniq row_time{.time = time};
  const Status written = tree_ != nullptr ? WriteTree(row_time, out) : WriteWalked(row_time, out);
  if (!written.ok() || out->size() > UINT32_MAX) {
    out->clear();
    return false;
  }
  return true;
}

Status MessageDocument::WriteTree(TimeAndUniq row_time, std::string* out) {
  tree_->root_times().row_time = row_time;
  fs::ByteWriter writer([out](std::string_view bytes) { out->append(bytes); });
  return fs::RowColSerialize(*tree_, writer);
}

// The header as the writer makes it, then the body as it came but for the heads to write anew. A
// map's or array's head goes first with the size its body came with, and is written again once the
// new size is known; only a size of another width moves what follows it.
Status MessageDocument::WriteWalked(TimeAndUniq row_time, std::string* out) const {
  fs::RecordBytes header;
  fs::RootTimeDescriptor{.row_time = row_time, .has_deletes = has_deletes_}.RowColSerialize(header);
  VORN_TRY(header_.times.RowColSerialize(row_time, /*keep_field_times=*/false, header));
  out->append(header.view());

  struct Open {
    const Rewrite* rewrite;
    size_t head_at;  // In `out`.
    size_t head_size;
    size_t body_at;
    uint32_t size;  // That the head states.
  };
  std::vector<Open> open;
  size_t copied = 0;  // Of the body.
  const auto copy_to = [&](size_t end) {
    out->append(body_.substr(copied, end - copied));
    copied = end;
  };
  const auto close = [&]() -> Status {
    const Open& last = open.back();
    copy_to(last.rewrite->body_end);
    const size_t size = out->size() - last.body_at;
    if (size > UINT32_MAX) return Status(EINVAL);
    if (size != last.size) {
      fs::RecordBytes sized;
      VORN_TRY(EncodeHead(last.rewrite->field, last.rewrite->in_array, static_cast<uint32_t>(size),
                          row_time, sized));
      out->replace(last.head_at, last.head_size, sized.view());
    }
    open.pop_back();
    return Status::Ok();
  };

  // Element heads as written, but for their uniquifier bytes, by the bytes they came with before
  // those and the size they state.
  struct Written {
    std::string_view came;
    uint32_t size = 0;
    std::string prefix;
  };
  std::array<Written, 4> written;
  size_t next_written = 0;
  const auto write_head = [&](const Rewrite& rewrite, uint32_t size) -> Status {
    const std::string_view came = body_.substr(rewrite.begin, rewrite.head_end - rewrite.begin);
    const std::string_view uniquifier = came.substr(came.size() - rewrite.uniquifier);
    const std::string_view before = came.substr(0, came.size() - rewrite.uniquifier);
    if (rewrite.uniquifier != 0) {
      for (const Written& known : written) {
        if (known.size != size || known.came != before) continue;
        out->append(known.prefix);
        out->append(uniquifier);
        return Status::Ok();
      }
    }
    fs::RecordBytes head;
    VORN_TRY(EncodeHead(rewrite.field, rewrite.in_array, size, row_time, head));
    out->append(head.view());
    if (rewrite.uniquifier != 0 && head.view().ends_with(uniquifier)) {
      Written& known = written[next_written++ % written.size()];
      known.came = before;
      known.size = size;
      known.prefix.assign(head.view().substr(0, head.size() - uniquifier.size()));
    }
    return Status::Ok();
  };

  for (const Rewrite& rewrite : rewrites_) {
    while (!open.empty() && open.back().rewrite->body_end <= rewrite.begin) VORN_TRY(close());
    copy_to(rewrite.begin);
    const bool nested = rewrite.body_end != 0;
    const uint32_t size = nested ? rewrite.body_end - rewrite.body_begin : rewrite.value_size;
    const size_t head_at = out->size();
    VORN_TRY(write_head(rewrite, size));
    const size_t head_size = out->size() - head_at;
    copied = rewrite.head_end;
    if (!nested) continue;
    copy_to(rewrite.body_begin);
    open.push_back({&rewrite, head_at, head_size, out->size(), size});
  }
  while (!open.empty()) VORN_TRY(close());
  copy_to(body_.size());
  return Status::Ok();
}

}  // namespace vorn::standin
