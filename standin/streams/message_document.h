#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arena.h"
#include "rowfmt/doc/doc_key_value.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::fs {
class Document;
}  // namespace vorn::fs

namespace vorn::standin {

// What a message row's document says of its batch.
struct Batch {
  uint32_t count = 0;
  std::optional<int64_t> producer;  // "i" and "s", for an idempotent producer.
  int32_t sequence = 0;
  bool expires_producer = false;  // Its message ends the producer id.

  bool operator==(const Batch&) const = default;
};

// The document of a message row as a put brings it, on its way to the stored form.
//
// The document is not decoded into a tree. One walk reads each field with the codec's own record
// code, checks the document whole and reads the batch's fields; it notes the records whose stored
// bytes differ from those that came: the array elements, whose keys are coded against the row time,
// and the maps and arrays, whose sizes follow what they hold. The stored form is then the bytes as
// they came with the header and those records' heads written anew, as the document writer writes a
// decoded document; an element's head alike but for its uniquifier bytes to one read and written
// before is taken from that one. A document that the walk does not take is decoded as a tree
// instead: one with a field that the writer would write otherwise than it came, or where a lookup
// by path could find another field than the walk (keys out of order, an array of absolute keys), or
// whose body is compressed; so is one that fails to decode, which the tree then refuses as it
// always did. Either way the batch and the stored bytes are the same.
class MessageDocument {
 public:
  enum class Road { kWalk, kTree };

  // `bytes` must outlive the object. The tree road is for tests that compare the two.
  explicit MessageDocument(std::string_view bytes, Road road = Road::kWalk);
  ~MessageDocument();

  // None for a document that does not decode, or has no count above 0.
  const std::optional<Batch>& batch() const { return batch_; }

  // The stored form under the row time `time`, in `out`. False when it cannot be written. Requires
  // a batch.
  bool Stamp(int64_t time, std::string* out);

  // Whether the walk took the document (or one that does not decode): for tests.
  bool walked() const { return tree_ == nullptr; }

 private:
  class Walk;

  // A record whose head is written anew; between such heads the body is copied as it came.
  struct Rewrite {
    fs::DocKeyValue field;  // As read: what its head is written from.
    bool in_array = false;
    // Offsets in the body: the head, which ends where the key (or an element's value) begins.
    uint32_t begin = 0;
    uint32_t head_end = 0;
    uint32_t value_size = 0;  // Of an array's scalar element.
    // Of a map or an array: its body, from after the key through its end byte. 0 for a scalar.
    uint32_t body_begin = 0;
    uint32_t body_end = 0;
    // Of an element whose head came as the writer writes it: the uniquifier bytes that end it. Two
    // such heads alike but for those bytes are written alike but for them.
    uint8_t uniquifier = 0;
  };

  bool WalkBody();
  void Decode();
  fs::Status WriteTree(fs::TimeAndUniq row_time, std::string* out);
  fs::Status WriteWalked(fs::TimeAndUniq row_time, std::string* out) const;

  std::string_view bytes_;
  fs::Arena arena_;
  // What the walk found.
  fs::DocHeader header_;
  std::string_view body_;          // From after the header through the root's end byte.
  std::vector<Rewrite> rewrites_;  // In the order of their heads.
  bool has_deletes_ = false;
  fs::Document* tree_ = nullptr;  // Only where the walk did not take the document.
  std::optional<Batch> batch_;
};

}  // namespace vorn::standin
