#include "standin/table/get_request_view.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <limits>

namespace vorn::standin::table {
namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// The longest varints that protobuf reads: a tag or a length in five bytes, a number in ten.
constexpr int kTagBytes = 5;
constexpr int kLengthBytes = 5;
constexpr int kNumberBytes = 10;

// Reads the fields of a message one at a time: their numbers, and their values as varints or as
// the bytes of a length-delimited field. A field that does not read stops it short of its end, and
// so does one that protobuf reads otherwise than plainly (a tag whose bits beyond 32 it drops).
class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : at_(bytes.data()), end_(at_ + bytes.size()) {}

  // The next field's number and wire type, or false at the end or at a tag that does not read.
  bool Next(int* number, WireFormatLite::WireType* type) {
    uint64_t tag = 0;
    if (at_ == end_ || !Varint(&tag, kTagBytes)) return false;
    *number = static_cast<int>(WireFormatLite::GetTagFieldNumber(static_cast<uint32_t>(tag)));
    *type = WireFormatLite::GetTagWireType(static_cast<uint32_t>(tag));
    return Holds(tag <= std::numeric_limits<uint32_t>::max() && *number != 0);
  }

  bool Varint(uint64_t* value, int most_bytes = kNumberBytes) {
    uint64_t result = 0;
    for (int shift = 0; shift < 7 * most_bytes && at_ != end_; shift += 7) {
      const auto byte = static_cast<uint8_t>(*at_++);
      result |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80u) == 0) {
        *value = result;
        return true;
      }
    }
    return Holds(false);
  }

  bool Bytes(std::string_view* value) {
    uint64_t length = 0;
    if (!Varint(&length, kLengthBytes)) return false;
    if (!Holds(length <= static_cast<uint64_t>(end_ - at_))) return false;
    *value = std::string_view(at_, static_cast<size_t>(length));
    at_ += length;
    return true;
  }

  // Whether every field read and the bytes ended where a field would begin.
  bool AtEnd() const { return !broken_ && at_ == end_; }

 private:
  bool Holds(bool sound) {
    broken_ = broken_ || !sound;
    return sound;
  }

  const char* at_;
  const char* end_;
  bool broken_ = false;
};

// How deep in the request its messages lie: protobuf's bound on nesting counts from the request,
// so a message parsed alone may nest only as deep as what is left of it there.
constexpr int kInRequest = 1;
constexpr int kInRow = 2;

template <typename Message>
bool ParseInto(std::string_view bytes, int depth, Message* message) {
  const int left = CodedInputStream::GetDefaultRecursionLimit() - depth;
  // Each level of nesting takes two bytes at least, so shorter bytes cannot reach the bound, and
  // are parsed the quicker way.
  if (bytes.size() < 2 * static_cast<size_t>(left)) {
    return message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  }
  CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  input.SetRecursionLimit(left);
  return message->ParseFromCodedStream(&input) && input.ConsumedEntireMessage();
}

// The next of the items kept, made when there are not yet as many, and its index.
template <typename Item>
int NextOf(std::vector<Item>& kept, size_t& used) {
  if (used == kept.size()) kept.emplace_back();
  return static_cast<int>(used++);
}

constexpr int kTablet = fs::GetRequest::kTabletFieldNumber;
constexpr int kSchemaVersion = fs::GetRequest::kSchemavnFieldNumber;
constexpr int kRows = fs::GetRequest::kRowsFieldNumber;
constexpr int kCreds = fs::GetRequest::kCredsFieldNumber;
constexpr int kChangeLog = fs::GetRequest::kIschangelogFieldNumber;
constexpr int kKey = fs::GetRequest_Row::kKeyFieldNumber;
constexpr int kConstraint = fs::GetRequest_Row::kConstraintFieldNumber;
constexpr int kFilter = fs::GetRequest_Row::kFilterFieldNumber;

}  // namespace

bool GetRequestView::ParseFromArray(const void* data, int size) {
  Clear();
  if (size < 0) return false;
  const std::string_view bytes(static_cast<const char*>(data), static_cast<size_t>(size));
  FieldReader fields(bytes);
  bool tablet = false;
  int number = 0;
  WireFormatLite::WireType type{};
  while (fields.Next(&number, &type)) {
    std::string_view value;
    uint64_t scalar = 0;
    const bool delimited = type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    const bool varint = type == WireFormatLite::WIRETYPE_VARINT;
    bool plain = false;
    if (number == kTablet && delimited && !tablet) {
      plain = fields.Bytes(&value) && ParseInto(value, kInRequest, &tablet_);
      tablet = true;
    } else if (number == kSchemaVersion && varint) {
      plain = fields.Varint(&scalar);
      schemavn_ = scalar;
    } else if (number == kRows && delimited) {
      plain = fields.Bytes(&value) && ParseRow(value, &parsed_.emplace_back());
    } else if (number == kCreds && delimited && !has_creds_) {
      plain = fields.Bytes(&value) && ParseInto(value, kInRequest, &creds_);
      has_creds_ = true;
    } else if (number == kChangeLog && varint) {
      plain = fields.Varint(&scalar);  // Nothing here reads change logs.
    }
    if (!plain) return ParseWhole(data, size);
  }
  if (!fields.AtEnd()) return ParseWhole(data, size);
  rows_.reserve(parsed_.size());
  for (const Parsed& row : parsed_) {
    rows_.push_back({.key = &keys_[row.key],
                     .constraint = row.constraint < 0 ? nullptr : &constraints_[row.constraint],
                     .filter = row.filter < 0 ? nullptr : &filters_[row.filter]});
  }
  return true;
}

bool GetRequestView::ParseRow(std::string_view bytes, Parsed* row) {
  FieldReader fields(bytes);
  int number = 0;
  WireFormatLite::WireType type{};
  while (fields.Next(&number, &type)) {
    std::string_view value;
    if (type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || !fields.Bytes(&value)) return false;
    if (number == kKey && row->key < 0) {
      row->key = NextOf(keys_, keys_used_);
      keys_[row->key].assign(value);
    } else if (number == kConstraint && row->constraint < 0) {
      // Rows that follow one another with the same constraint share its message.
      if (constraints_used_ == 0 || value != last_constraint_) {
        const int made = NextOf(constraints_, constraints_used_);
        if (!ParseInto(value, kInRow, &constraints_[made])) return false;
        last_constraint_.assign(value);
      }
      row->constraint = static_cast<int>(constraints_used_ - 1);
    } else if (number == kFilter && row->filter < 0) {
      row->filter = NextOf(filters_, filters_used_);
      if (!ParseInto(value, kInRow, &filters_[row->filter])) return false;
    } else {
      return false;
    }
  }
  if (!fields.AtEnd()) return false;
  if (row->key < 0) row->key = NextOf(keys_, keys_used_);  // Cleared, so empty.
  return true;
}

bool GetRequestView::ParseWhole(const void* data, int size) {
  Clear();
  if (!whole_.ParseFromArray(data, size)) return false;
  tablet_ = whole_.tablet();
  schemavn_ = whole_.schemavn();
  has_creds_ = whole_.has_creds();
  if (has_creds_) creds_ = whole_.creds();
  RowsOf(whole_, &rows_);
  return true;
}

void GetRequestView::RowsOf(const fs::GetRequest& request, std::vector<WantedRow>* rows) {
  rows->clear();
  rows->reserve(request.rows_size());
  for (const fs::GetRequest_Row& row : request.rows()) {
    rows->push_back({.key = &row.key(),
                     .constraint = row.has_constraint() ? &row.constraint() : nullptr,
                     .filter = row.has_filter() ? &row.filter() : nullptr});
  }
}

void GetRequestView::Clear() {
  tablet_.Clear();
  schemavn_ = 0;
  has_creds_ = false;
  creds_.Clear();
  parsed_.clear();
  rows_.clear();
  for (size_t i = 0; i < keys_used_; ++i) keys_[i].clear();
  keys_used_ = 0;
  constraints_used_ = 0;
  last_constraint_.clear();
  filters_used_ = 0;
  whole_.Clear();
}

}  // namespace vorn::standin::table
