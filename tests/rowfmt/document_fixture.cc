/*
 * Supplies the document tests with random documents, readable renderings, and checked ways to
 * write and parse. Generate sets up a root and lets Generator fill it, recursing into nested maps
 * and arrays. Serialize and Parse go between documents and bytes and report failures to the
 * running test. Render and RenderValue call each other to print a tree as one line. Random choices
 * come from the engine that the caller passes in, so adding or moving a draw changes what a given
 * seed produces.
 */
#include "rowfmt/document_fixture.h"

#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "rowfmt/doc/document_parser.h"

namespace vorn::test {

using namespace fs;

namespace {

// The delete marker is tested first, before the value is looked at. Types without a branch print
// as their number, so two different values of such a type render alike.
std::string RenderValue(const DocKeyValue& field) {
  const DocValue& value = field.value;
  if (field.IsDeleteMarker()) return "deleted";
  if (value.IsDocument()) return Render(value.GetDocument());
  if (value.HasBytes()) return StrFormat("'%s'", value.GetBytes());
  if (value.IsInteger()) return std::to_string(value.INT64Value());
  if (value.GetType() == DocType::kBoolean) return value.BoolValue() ? "true" : "false";
  return value.GetType() == DocType::kNull ? "null" : StrFormat("type%u", value.GetType());
}

class Generator {
 public:
  static constexpr int64_t kRowTime = 1'700'000'000'000;

  Generator(Arena& arena, std::mt19937& random) : arena_(arena), random_(random) {}

  // The first 17 fields have the 17 types.
  void Fill(Document& document, int fields, int depth) {
    for (int i = 0; i < fields; ++i) {
      auto* field = arena_.New<DocKeyValue>();
      // At the root the first 17 fields take types 1 to 17 in turn and later ones are random. From
      // depth 3 on the range stops at 15, which leaves out maps and arrays (16 and 17) and so ends
      // the recursion.
      const int type = i < 17 && depth == 0 ? i + 1 : 1 + random_() % (depth < 3 ? 17 : 15);
      field->value = Value(static_cast<DocType>(type), depth);
      field->times = Times();
      if (document.IsArray()) {
        field->array_index = arena_.New<ArrayIndexDescriptor>(ArrayIndexDescriptor::AtPosition(i));
      } else {
        // The index makes the key unique even when the random text is empty or repeats, as in "/2"
        // for the third field.
        field->key = arena_.Copy(std::string(Text()) + '/' + std::to_string(i));
      }
      document.AppendElement(field, /*set_order=*/!document.IsArray());
    }
  }

  TimeDescriptor Times() { return {Time(), Time(), random_() % 4 == 0 ? Time() : TimeAndUniq{}}; }

 private:
  // Of any width from 0 to 64 bits.
  int64_t Number() { return (uint64_t{random_()} << 32 | random_()) >> (random_() % 64); }

  TimeAndUniq Time() {
    // The cast to unsigned keeps the remainder from being negative. The distance stays below half
    // of kRowTime, so subtracting it cannot take the time below zero.
    const int64_t distance = static_cast<uint64_t>(Number()) % (kRowTime / 2);
    return {kRowTime + (random_() % 2 ? distance : -distance), static_cast<uint32_t>(Number())};
  }

  std::string_view Text() {
    // One text in eight may have up to 299 bytes and the others have up to 15, so lengths fall
    // both inside and outside what a record's descriptor byte can hold. The bytes are arbitrary
    // and need not be valid UTF-8.
    std::string text(random_() % 8 == 0 ? random_() % 300 : random_() % 16, '\0');
    for (char& byte : text) {
      byte = static_cast<char>(random_());
    }
    return arena_.Copy(text);
  }

  DocValue Value(DocType type, int depth) {
    const int64_t number = Number();
    switch (type) {
      case DocType::kNull:
        return DocValue::Null();
      case DocType::kBoolean:
        return DocValue::Bool(number & 1);
      case DocType::kString:
        return DocValue::Utf8(Text());
      case DocType::kBinary:
        return DocValue::Binary(Text());
      case DocType::kByte:
        return DocValue::Int8(number);
      case DocType::kShort:
        return DocValue::Int16(number);
      case DocType::kInt:
        return DocValue::Int32(number);
      case DocType::kFloat:
        return DocValue::Float(number / 7.0f);
      case DocType::kDouble:
        return DocValue::Double(number / -7.0);
      case DocType::kDecimal:
        // The scale takes the low 32 bits of the number, so it may be negative or huge. The
        // precision stays at 40 whatever the length of the random digits.
        return DocValue::OfDecimal(arena_, {static_cast<int32_t>(number), 40, Text()});
      case DocType::kMap:
      case DocType::kArray: {
        // A nested document gets 0 to 5 fields, so empty maps and arrays occur too.
        Document* nested = Document::NewNested(arena_, type);
        Fill(*nested, random_() % 6, depth + 1);
        return DocValue::OfDocument(nested);
      }
      default:
        // The types left over are the long integer, date, time, timestamp and interval, which all
        // hold an integer.
        return DocValue::Integer(type, number);
    }
  }

  Arena& arena_;
  std::mt19937& random_;
};

}  // namespace

std::string Bytes(std::string_view hex) {
  std::string bytes;
  for (const std::string_view pair : Tokenize(hex)) {
    bytes += static_cast<char>(ParseNumber<uint8_t>(pair, 16).value());
  }
  return bytes;
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  for (const char byte : bytes) {
    // Without the cast, a byte such as 0x84 would be a negative number wherever char is signed.
    StrAppendFormat(&hex, hex.empty() ? "%02X" : " %02X", static_cast<uint8_t>(byte));
  }
  return hex;
}

// Makes one to three changes. Of eight equally likely choices one inserts a byte, one removes a
// byte, two overwrite one and four flip a single bit. An overwrite may hit the same value, so the
// result can equal the input. The input needs at least three bytes: two removals would otherwise
// leave nothing to pick a place from.
std::string Mutate(std::string bytes, std::mt19937& random) {
  for (int changes = 1 + random() % 3; changes > 0; --changes) {
    const size_t place = random() % bytes.size();
    const unsigned how = random() % 8;
    if (how == 0) bytes.insert(place, 1, static_cast<char>(random()));
    if (how == 1) bytes.erase(place, 1);
    if (how == 2 || how == 3) bytes[place] = static_cast<char>(random());
    if (how > 3) bytes[place] ^= static_cast<char>(1 << random() % 8);
  }
  return bytes;
}

std::string Render(Document* document) {
  if (document == nullptr) return "none";
  // A root parsed without full decoding has to be decoded before its fields can be listed.
  if (!document->EnsureFullyDecoded().ok()) return "undecodable";
  std::vector<std::string> fields;
  for (const DocKeyValue* field : document->fields().live()) {
    fields.push_back((document->IsArray() ? "" : std::string(field->key) + ':') +
                     RenderValue(*field));
  }
  return StrFormat(document->IsArray() ? "[%s]" : "{%s}", Join(fields, ","));
}

std::string Serialize(Document& document, const SerializeOptions& options) {
  // The size is computed before anything is written and compared with what the writer really
  // produced. A failure is reported to the test without stopping it, and the bytes written so far
  // are returned.
  const Result<uint32_t> size = GetRowColSerializedSize(document, options);
  std::string bytes;
  ByteWriter writer(AppendBytes(&bytes));
  EXPECT_OK(RowColSerialize(document, writer, options));
  EXPECT_THAT(size, IsOkAndHolds(bytes.size()));
  return bytes;
}

// Values are not compared, nor are the root's own times. Callers check StronglyEquals first, which
// also ensures that a nested document on the left has one on the right. A failed assertion leaves
// just the current level, and the levels above go on.
void ExpectSameTimesAndOrder(Document& a, Document& b) {
  ASSERT_EQ(a.fields().size(), b.fields().size());
  for (uint32_t i = 0; i < a.fields().size(); ++i) {
    const DocKeyValue& left = *a.fields()[i];
    const DocKeyValue& right = *b.fields()[i];
    ASSERT_TRUE(left.times == right.times) << Hex(left.key);
    ASSERT_EQ(left.order_index, right.order_index) << Hex(left.key);
    if (left.value.IsDocument()) {
      ExpectSameTimesAndOrder(*left.value.GetDocument(), *right.value.GetDocument());
    }
  }
}

Document* DocumentFixture::Parse(std::string_view bytes, bool fully_decode) {
  // The bytes are copied to the arena because callers pass temporary strings, and a document that
  // is not fully decoded still needs its bytes later.
  const Result<Document*> document =
      DecodeJsonDocFromBuffer(arena_, arena_.Copy(bytes), {.fully_decode = fully_decode});
  EXPECT_OK(document);
  return document.value_or(nullptr);
}

Document* DocumentFixture::Generate(std::mt19937& random, int fields) {
  Generator generator(arena_, random);
  Document* root = NewRoot();
  root->root_times().row_time = {Generator::kRowTime, 7};
  root->times() = generator.Times();
  // The root gets no delete time of its own, whatever the generator drew for it.
  root->times().delete_time = {};
  generator.Fill(*root, fields, 0);
  return root;
}

}  // namespace vorn::test
