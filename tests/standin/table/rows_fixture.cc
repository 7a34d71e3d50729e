/*
 * Builds the bytes and messages that table tests send, and turns the replies back into short text
 * that an expectation can spell out. Cell streams and documents are encoded first; Batch then
 * places them behind their row keys in one payload and describes the same bytes in the request.
 * RowsTest stamps the request with its tablet and sends it. The text helpers cut `reply_payload_`
 * by the lengths in the response, so a response has to be rendered before another call replaces
 * that payload.
 */
#include "rows_fixture.h"

#include <functional>

#include "base/arena.h"
#include "base/xor_crc32.h"
#include "rowfmt/byte_writer.h"
#include "rowfmt/cell/parsed_row.h"
#include "rowfmt/doc/document.h"
#include "rowfmt/doc/document_parser.h"
#include "rowfmt/doc/document_writer.h"
#include "rowfmt/doc/field_path.h"
#include "rowfmt/rowcol_encoder.h"

namespace vorn::standin {
namespace {

// What `write` writes, which fails with anything but 0.
std::string Encode(const std::function<int(fs::RowColEncoder&)>& write) {
  std::string out;
  fs::RowColEncoder encoder(fs::AppendBytes(&out));
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns a
  // string. A failure marks the test, and the bytes written so far still go back to the caller.
  EXPECT_EQ(write(encoder), 0);
  return out;
}

std::string Serialize(fs::Document& document) {
  std::string out;
  fs::ByteWriter writer(fs::AppendBytes(&out));
  EXPECT_TRUE(fs::RowColSerialize(document, writer).ok());
  return out;
}

// Walks the document depth first and appends to one shared `out`, carrying the dotted path down as
// the prefix. {a: 1, v: {b: 2}} gives "a=1", then recurses with the prefix "v." and adds "v.b=2".
void FieldsText(fs::Document& document, const std::string& prefix, std::string* out) {
  for (uint32_t i = 0; i < document.fields().size(); ++i) {
    const fs::DocKeyValue* field = document.GetKeyValueAtIndex(int(i));
    if (field == nullptr) continue;
    const std::string path = prefix + std::string(field->key);
    // A nested document adds no entry of its own, so an empty one leaves no trace in the text.
    if (field->value.IsDocument()) {
      FieldsText(*field->value.GetDocument(), path + ".", out);
      continue;
    }
    // Tests the whole text and not the index, so the space is also right for the first field of a
    // nested document.
    if (!out->empty()) *out += ' ';
    *out += path + "=" + std::to_string(field->value.INT64Value());
  }
}

}  // namespace

// A column's name is written once, before its first cell, and its last version is flagged; both
// are found by comparing neighbours. {q,9}, {q,1}, {r,5} writes column q, time 9 with last false,
// time 1 with last true, column r, time 5 with last true. The cells of a column must therefore
// stand together: q, r, q would write q twice.
std::string Cells(const std::vector<Cell>& cells) {
  return Encode([&](fs::RowColEncoder& encoder) {
    // Gathers the results with OR, so one failure anywhere makes the sum nonzero for Encode to
    // report.
    int failed = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
      const bool new_column = i == 0 || cells[i - 1].column != cells[i].column;
      const bool last = i + 1 == cells.size() || cells[i + 1].column != cells[i].column;
      if (new_column) failed |= encoder.PutColumn(cells[i].column);
      failed |= encoder.PutValue(cells[i].time, last);
      failed |= encoder.PutBinary(cells[i].value);
    }
    return failed;
  });
}

// The chain stops at the first step that fails, and its bool becomes the 0 or 1 that Encode
// checks. The one version is also the column's last, hence the true.
std::string ExactDelete(const std::string& column, int64_t time) {
  return Encode([&](fs::RowColEncoder& encoder) {
    return encoder.PutColumn(column) != 0 || encoder.PutValue(time, true) != 0 ||
           encoder.PutDeleteExact() != 0;
  });
}

std::string ColumnDelete(const std::string& column, int64_t time) {
  return Encode([&](fs::RowColEncoder& encoder) {
    return encoder.PutColumn(column) != 0 || encoder.PutValue(time, true) != 0 ||
           encoder.PutDelete() != 0;
  });
}

std::string FamilyDelete(int64_t time) {
  return Encode([&](fs::RowColEncoder& encoder) { return encoder.BuildRowDelete(time); });
}

std::string CellText(std::string_view block) {
  fs::ParsedRow parsed;
  // Names and values are read below as offsets from `parsed.base`, so the block has to stay alive
  // until the text is built.
  parsed.Clear(block.data());
  if (fs::RowColDecoder(fs::RowColToParsedRow).Decode(block, &parsed) != 0) return "?";
  std::string text;
  // Runs on across the columns, because the values of all of them lie in one array. With two
  // versions of q and one of r, q takes the values 0 and 1 and r takes 2.
  size_t value = 0;
  for (const fs::ParsedRow::Column& column : parsed.columns) {
    std::string name(parsed.base + column.qualifier_offset, column.qualifier_length);
    if (name.empty()) name = "row";
    for (int32_t i = 0; i < column.num_values; ++i, ++value) {
      const fs::ParsedRow::Value& cell = parsed.values[value];
      if (!text.empty()) text += ' ';
      text += name + "@" + std::to_string(cell.cell_time);
      // Asked before is_delete, so a cell that carries both flags reads as exact.
      if (cell.is_delete_exact) {
        text += " exact";
      } else if (cell.is_delete) {
        text += " delete";
      } else {
        text += "=" + std::string(parsed.base + cell.offset, cell.length);
      }
    }
  }
  return text;
}

std::string Document(const std::vector<std::pair<std::string, int32_t>>& fields) {
  // Declared here so that the tree outlives the loop; Serialize copies it into a string before the
  // arena goes.
  fs::Arena arena;
  fs::Document* root = fs::Document::NewRoot(arena);
  for (const auto& [name, value] : fields) {
    fs::JsonFieldNameParser path(name);
    EXPECT_TRUE(root->createOrInsertElement(path, fs::DocValue::Int32(value),
                                            fs::Document::SetOrAppend::kAppend)
                    .ok());
  }
  return Serialize(*root);
}

std::string DocumentText(std::string_view block) {
  fs::Arena arena;
  const fs::Result<fs::Document*> document = fs::DecodeJsonDocFromBuffer(arena, block);
  // "?" keeps a block that does not decode apart from a document without fields, which gives an
  // empty text.
  if (!document.ok()) return "?";
  std::string text;
  FieldsText(**document, "", &text);
  return text;
}

// Lays a row out as its key followed by the family blocks in the order given. The key "a" with
// blocks of 10 and 4 bytes gives keylen 1, cflen 10 and 4, and rowlen 15. The descriptions are
// fixed here, so a test that wants a bad row changes the request afterwards.
void Batch::Add(const std::string& key,
                const std::vector<std::pair<int32_t, std::string>>& families) {
  fs::CompressedRow* row = request.add_rows();
  std::string block = key;
  for (const auto& [cfid, bytes] : families) {
    fs::FamilyValueIndex* family = row->add_cfindex();
    family->set_cfid(cfid);
    family->set_cflen(bytes.size());
    block += bytes;
  }
  row->set_keylen(key.size());
  row->set_rowlen(block.size());
  // The checksum covers the key and the blocks together, so it is taken after the last block is
  // appended.
  row->set_crc(fs::XorCrc32::Compute(block));
  row->set_isdelete(false);
  payload += block;
}

// A delete carries no family block: the row is its key alone, so keylen and rowlen agree and the
// time travels in the request.
void Batch::Delete(const std::string& key, uint64_t time) {
  fs::CompressedRow* row = request.add_rows();
  row->set_keylen(key.size());
  row->set_rowlen(key.size());
  row->set_crc(fs::XorCrc32::Compute(key));
  row->set_isdelete(true);
  row->set_timestamp(time);
  payload += key;
}

namespace filters {
namespace {

// Serialized protobuf bytes do not name their own type, so the id beside them has to match the
// message passed in.
fs::FilterMsg Wrap(const char* id, const google::protobuf::MessageLite& message) {
  fs::FilterMsg wrapped;
  wrapped.set_id(id);
  wrapped.set_serializedstate(message.SerializeAsString());
  return wrapped;
}

// The operand is serialized twice over: once as the comparator's own message, then inside the
// filter that takes this result.
fs::FilterComparatorProto Binary(fs::CompareOpProto op, const std::string& value) {
  fs::BinaryComparatorProto binary;
  binary.set_comparable(value);
  fs::FilterComparatorProto compare;
  compare.set_compareop(op);
  compare.mutable_comparator()->set_name("05f39865");
  compare.mutable_comparator()->set_serializedcomparator(binary.SerializeAsString());
  return compare;
}

}  // namespace

fs::FilterMsg Prefix(const std::string& prefix) {
  fs::PrefixFilterProto filter;
  filter.set_prefix(prefix);
  return Wrap("e560ec58", filter);
}

fs::FilterMsg Row(fs::CompareOpProto op, const std::string& value) {
  fs::RowFilterProto filter;
  *filter.mutable_filtercomparator() = Binary(op, value);
  return Wrap("469dbd04", filter);
}

// Shares the filter id with Row; what tells the two apart is the comparator's name and message.
fs::FilterMsg RowMatching(fs::CompareOpProto op, const std::string& pattern) {
  fs::RegexStringComparatorProto regex;
  regex.set_pattern(pattern);
  regex.set_option3(true);
  fs::RowFilterProto filter;
  filter.mutable_filtercomparator()->set_compareop(op);
  filter.mutable_filtercomparator()->mutable_comparator()->set_name("e2d7ba40");
  filter.mutable_filtercomparator()->mutable_comparator()->set_serializedcomparator(
      regex.SerializeAsString());
  return Wrap("469dbd04", filter);
}

fs::FilterMsg Value(fs::CompareOpProto op, const std::string& value) {
  fs::ValueFilterProto filter;
  *filter.mutable_filtercomparator() = Binary(op, value);
  return Wrap("ac0ecadb", filter);
}

fs::FilterMsg Page(int64_t size) {
  fs::PageFilterProto filter;
  filter.set_pagesize(size);
  filter.set_option2(0);
  return Wrap("36affe15", filter);
}

fs::FilterMsg KeyOnly(bool length_as_value) {
  fs::KeyOnlyFilterProto filter;
  // Left unset when false, so the message then serializes to nothing.
  if (length_as_value) filter.set_lenasval(true);
  return Wrap("be2b7415", filter);
}

fs::FilterMsg FirstKeyOnly() { return Wrap("f1482e61", fs::FirstKeyOnlyFilterProto()); }

fs::FilterMsg List(bool all, const std::vector<fs::FilterMsg>& children) {
  fs::FilterListProto list;
  list.set_operator_(all ? fs::FilterListProto::MUST_PASS_ALL : fs::FilterListProto::MUST_PASS_ONE);
  // The children are already wrapped, so a list can itself be a child of another list. Their order
  // is kept.
  for (const fs::FilterMsg& child : children) *list.add_filters() = child;
  return Wrap("a42ebf64", list);
}

fs::FilterMsg RowExists(fs::CompareOpProto op) {
  fs::FilterComparatorProto compare;
  compare.set_compareop(op);
  compare.set_comparatormode(fs::CMP_VALUE);
  compare.mutable_comparator()->set_name("8543f5eb");
  compare.mutable_comparator()->set_serializedcomparator("");
  fs::RowFilterProto filter;
  *filter.mutable_filtercomparator() = compare;
  return Wrap("469dbd04", filter);
}

fs::FilterMsg Field(int32_t family, const std::string& path, fs::CompareOpProto op, int64_t value) {
  fs::Arena arena;
  fs::Document* one = fs::Document::NewRoot(arena);
  EXPECT_TRUE(one->set("X", value).ok());
  fs::BinaryComparatorProto binary;
  // The operand is a serialized document with a single field holding the 64-bit value, not the
  // bare bytes of the integer.
  binary.set_comparable(Serialize(*one));
  fs::ConditionFilterProto filter;
  filter.set_familyid(family);
  filter.set_fieldpath(path);
  filter.mutable_filtercomparator()->set_compareop(op);
  filter.mutable_filtercomparator()->mutable_comparator()->set_name("45a94888");
  filter.mutable_filtercomparator()->mutable_comparator()->set_serializedcomparator(
      binary.SerializeAsString());
  return Wrap("8cbdcd12", filter);
}

}  // namespace filters

RowsTest::RowsTest(ClusterOptions options) : FileServerTest(std::move(options)) {
  table_ = cluster_.tables().MakeTable("/t", {.split_keys = {"m"}, .families = {"f", "g"}});
  // A snapshot: after a later move or split these entries still hold the first ids and bounds,
  // which the tests use to address a tablet as a stale client would.
  tablets_ = cluster_.tables().Tablets(table_);
}

// Takes the batch by value, so the caller can send its own copy again to another tablet. The
// schema version is that of `table_`, whichever table the tablet belongs to.
fs::PutResponse RowsTest::Put(const fs::Fid& tablet, Batch batch) {
  tablet.CopyTo(batch.request.mutable_tablet());
  batch.request.set_schemavn(cluster_.tables().Find(table_)->schema_version);
  return Call<fs::PutResponse>(tablet, fs::PutProc, batch.request, batch.payload);
}

fs::GetResponse RowsTest::Get(const fs::Fid& tablet, const std::vector<std::string>& keys) {
  fs::GetRequest request;
  tablet.CopyTo(request.mutable_tablet());
  for (const std::string& key : keys) request.add_rows()->set_key(key);
  return Call<fs::GetResponse>(tablet, fs::GetProc, request);
}

fs::ScanResponse RowsTest::Scan(const std::string& start, const std::string& end, uint64_t most) {
  fs::ScanRequest request;
  request.set_startkey(start);
  request.set_endkey(end);
  request.set_maxrows(most);
  return Scan(std::move(request));
}

fs::ScanResponse RowsTest::Scan(fs::ScanRequest request) {
  // A request without a tablet is routed by its start key on each call, and the choice is made in
  // this function's copy only. A caller that wants to stay on one tablet sets it beforehand.
  if (!request.has_tablet()) {
    cluster_.tables()
        .Find(table_)
        ->TabletFor(request.startkey())
        ->fid.CopyTo(request.mutable_tablet());
  }
  return Call<fs::ScanResponse>(fs::Fid::From(request.tablet()), fs::ScanProc, request);
}

std::string RowsTest::FamiliesText(
    const google::protobuf::RepeatedPtrField<fs::FamilyValueIndex>& families, size_t offset,
    bool documents) const {
  std::string text;
  for (const fs::FamilyValueIndex& family : families) {
    if (!text.empty()) text += documents ? " | " : " ";
    // A lone family of cells is shown without its number, even when it is not the first family.
    if (families.size() > 1 || documents) text += std::to_string(family.cfid()) + ":";
    const std::string_view bytes = std::string_view(reply_payload_).substr(offset, family.cflen());
    text += documents ? " " + DocumentText(bytes) : CellText(bytes);
    // The blocks lie back to back from `offset`: lengths of 8 and 5 from offset 10 are read at 10
    // and at 18.
    offset += family.cflen();
  }
  return text;
}

// A scan's payload holds each key right before its families, and the response gives lengths but no
// offsets, so the position is added up from the first row on.
std::string RowsTest::ScannedRows(const fs::ScanResponse& reply) const {
  std::string text;
  size_t offset = 0;
  for (const fs::ScanRow& row : reply.rows()) {
    if (!text.empty()) text += ' ';
    text += reply_payload_.substr(offset, row.keylen()) + "{";
    offset += row.keylen();
    text += FamiliesText(row.families(), offset) + "}";
    // FamiliesText advances its own copy of the offset, so the families are stepped over again
    // here.
    for (const fs::FamilyValueIndex& family : row.families()) offset += family.cflen();
  }
  return text;
}

// A get's payload leaves the keys out, and the row states where its bytes begin.
std::string RowsTest::GotRow(const fs::GetResponse::Row& row) const {
  return FamiliesText(row.families(), row.offset());
}

std::string RowsTest::GotDocument(const fs::GetResponse::Row& row) const {
  return FamiliesText(row.families(), row.offset(), /*documents=*/true);
}

}  // namespace vorn::standin
