// vorn-jsoncrud: runs a fixed sequence of JSON document operations against a cluster whose CLDB
// addresses it reads from standard input, and checks every result. Its four tables must exist:
// "/jsonCAPI" (the default family only), "/jsonCAPIMCF" and "/jsonCAPINMCF" (several families),
// and "/jsonCAPIMCFCAP", whose family 2 holds "topicMeta". A failed check ends the run with status
// 1 and a line naming the condition and the step.

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "client/connect.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/document.h"
#include "table/core/table.h"
#include "table/json/json_codec.h"
#include "table/json/json_conditions.h"
#include "table/json/json_ops.h"
#include "table/json/json_record.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"

namespace jsoncrud {

using namespace vorn::fs;  // NOLINT: a program of its own, on the library's types throughout.

// The number of main documents. It sizes keys and recs, and testJsonScan expects to find this many
// rows.
constexpr int kNumKeys = 7;
// In ascending byte order, so that the nth row of a full scan is keys[n]; the scan checks compare
// by index.
const char* keys[kNumKeys] = {"key0", "key1", "key2", "key3", "key4", "key5", "key6"};
// Must equal the number of entries in the array that SetMainFields builds, since it is passed as
// that array's length.
int numArrayElem = 4;
const char* hosts = "127.0.0.1:7222";
std::string cldbs;
// Points at the arena in Run while the tests run. Documents, values and results all come from it,
// so nothing is freed one by one.
Arena* arena = nullptr;
// The documents as they were put, kept for comparison with what gets and scans return.
JsonRecord* recs[kNumKeys] = {};
JsonRecord* innerRec = nullptr;
VorClient* vorClient = nullptr;
Inode* inode = nullptr;
// Set by the put completion and polled by WaitFor. It has to be cleared before a put is issued, or
// the wait would end on the signal of an earlier one.
std::atomic<bool> putDone = false;
// Set at the end of testJsonGet, which is what Run waits for after the main put.
std::atomic<bool> getDone = false;
// Tells cbFunc which put has completed: true for one that only signals, false for the main put,
// whose completion goes on to the gets.
bool notAllPuts = false;

namespace {

// The longest address list that is read.
constexpr size_t kMaxCldbsLength = 4096;

// Keeps the client that vorClient points to; the raw pointer is good only while this handle holds
// it.
ClientHandle client;
InodeRef table;

// Ends the process rather than returning, because checks also fail inside a put completion, where
// no caller could pass an error on. std::exit does not unwind the stack, so the arena in Run is
// not destroyed.
[[noreturn]] void Fail(const char* condition, const char* step) {
  std::printf("FAILED: %s in %s\n", condition, step);
  std::fflush(stdout);
  std::exit(1);
}

// Unlike assert, this evaluates its condition in every build, so calls with side effects may stand
// inside it. It expands to a bare if: an else written right after it would bind to that if.
#define CHECK(condition) \
  if (!(condition)) Fail(#condition, __func__)

// Looks once a second, so a wait may last up to a second longer than the operation itself.
void WaitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) sleep(1);
}

// Releases the table opened before, then opens the one at path. inode points into what table
// holds, so it is good only until the next Open or CloseTable.
bool Open(const char* path) {
  table = {};
  Result<InodeRef> opened = apiCommonOpenTable(*vorClient, path, nullptr);
  if (!opened.ok()) return false;
  table = *std::move(opened);
  inode = &*table;
  return true;
}

// Flushes first, while the inode can still be used, and only then lets go of the handle that keeps
// it.
void CloseTable() {
  (void)apiCommonFlushPuts(*inode);
  table = {};
  inode = nullptr;
}

// One word of at most kMaxCldbsLength characters; false when there is none or it is longer.
bool ReadWord(std::string* word) {
  // An int, not a char, so that EOF stays distinct from every character.
  int c = std::getchar();
  while (c != EOF && std::isspace(c)) c = std::getchar();
  for (; c != EOF && !std::isspace(c); c = std::getchar()) {
    // Tested before the append, so a word of exactly 4096 characters is accepted and the 4097th
    // character makes the result false.
    if (word->size() == kMaxCldbsLength) return false;
    word->push_back(static_cast<char>(c));
  }
  return !word->empty();
}

// Puts a value into the arena, since setArray takes an array of pointers to values.
JsonValue* Value(DocValue value) {
  JsonValue* made = JsonValueAlloc(*arena);
  *made = value;
  return made;
}

// Copies the characters into the arena, so that the view lasts as long as the documents do.
std::string_view Text(std::string_view text) { return arena->Copy(text); }

// Counts top-level fields only: a document with a.b.c, a.b.d and c.x has two. A missing record or
// document gives -1, which no real count equals.
int Children(JsonRecord* record) {
  if (record == nullptr || record->document == nullptr) return -1;
  return static_cast<int>(record->document->fields().live_count());
}

// The put's completion state.
struct PutContext {
  // How many records the put carries; the completion is done once received reaches it.
  int expected = 0;
  std::atomic<int> received = 0;
};

void testJsonGet();

// May be called several times for one put, each time with the results of count records. A single
// failed record ends the run.
void cbFunc(void* arg, int* errors, int* /*indexes*/, int count) {
  auto* context = static_cast<PutContext*>(arg);
  for (int i = 0; i < count; ++i) {
    const int putErr = errors[i];
    CHECK(!putErr);
  }
  // fetch_add returns the total before this call, so count is added again to get the total after
  // it. With seven records reported as three and then four, the first call sees 3 and returns, and
  // the second sees 7 and goes on.
  if (context->received.fetch_add(count) + count < context->expected) return;
  // Read out now because the context is deleted on the next line.
  const int received = context->received.load();
  delete context;
  putDone = true;
  if (notAllPuts) return;
  CHECK(received == kNumKeys);
  // The gets run inside the completion of the main put, which is why Run waits for getDone and not
  // for putDone.
  testJsonGet();
}

// Puts the first n entries of recs and returns without waiting. The context passes to cbFunc,
// which deletes it after the last record. The caller clears putDone beforehand.
void testJsonPut(int n) {
  auto* context = new PutContext{.expected = n};
  const int err =
      jsonPut(*inode, *arena, std::span<JsonRecord* const>(recs, n), cbFunc, context, false, {});
  CHECK(!err);
}

// A put of fewer than the main documents: the completion only signals, and this waits for it.
void PutAndWait(std::vector<JsonRecord*> records) {
  // Both flags are set before the put is issued, since its completion may run before jsonPut
  // returns. notAllPuts stays true afterwards, so callers set it back before a put that should
  // lead to the gets.
  notAllPuts = true;
  putDone = false;
  auto* context = new PutContext{.expected = static_cast<int>(records.size())};
  const int err = jsonPut(*inode, *arena, records, cbFunc, context, false, {});
  CHECK(!err);
  // records is this function's own copy, so the array passed to jsonPut exists until the put has
  // completed.
  WaitFor(putDone);
}

// Reads one document and waits for it. An absent row is not an error: its error is 0 and the
// result is null, which testJsonDelete relies on. With no fields given, the whole document is
// asked for.
JsonRecord* GetOne(std::string_view id, std::vector<std::string_view> fields = {}) {
  const std::string_view ids[] = {id};
  int* errs = nullptr;
  JsonRecord* got[1] = {nullptr};
  const int err = jsonGet(*inode, *arena, ids, fields, &errs, got, false);
  CHECK(!err);
  CHECK(errs != nullptr);
  CHECK(errs[0] == 0);
  return got[0];
}

// Any failure, such as a missing path, gives a text that no test stores, so that the caller's
// comparison fails instead of this function.
std::string_view StringAt(JsonRecord* record, std::string_view path) {
  const Result<std::string_view> value = record->getString(path);
  return value.ok() ? *value : std::string_view("<absent>");
}

// Unlike StringAt, this ends the run itself when the path cannot be read as a long.
int64_t LongAt(JsonRecord* record, std::string_view path) {
  int64_t value = -1;
  const int err = record->getLong(path, value).code();
  CHECK(!err);
  return value;
}

// Round trip of an array of 513 longs, 0 to 512, in a row of its own.
void put513() {
  JsonRecord* row = JsonRecord::New(*arena, "row513");
  std::vector<JsonValue*> values;
  for (int64_t i = 0; i < 513; ++i) values.push_back(Value(DocValue::Int64(i)));
  CHECK(row->setArray("feedIds", values.data(), static_cast<int>(values.size())).ok());
  PutAndWait({row});
  JsonRecord* got = GetOne("row513");
  CHECK(got != nullptr);
  int size = 0;
  CHECK(got->getArraySize("feedIds", size).ok());
  CHECK(size == 513);
  JsonValue** elements = got->getArray("feedIds");
  CHECK(elements != nullptr);
  CHECK(elements[1]->GetType() == DocType::kLong);
  // Element i holds the value i, so the second element must be 1.
  CHECK(elements[1]->INT64Value() == 1);
  const std::string_view ids[] = {"row513"};
  int* errs = nullptr;
  // The row has to go before the main documents are put: testJsonScan expects the table to hold
  // those seven rows and no other.
  const int err = jsonDelete(*inode, *arena, ids, &errs);
  notAllPuts = false;
  putDone = true;
  CHECK(!err);
}

// The fields of a main document.
void SetMainFields(JsonRecord* record, JsonRecord* nested) {
  // Dotted paths create the maps on the way, so the three paths under a.b share the maps a and b.
  // With c, d, e, f and g, the finished document has six top-level fields.
  CHECK(record->setString("a.b.c", "a").ok());
  CHECK(record->setString("a.b.d", "aa").ok());
  CHECK(record->setString("a.b.e.q", "abcd").ok());
  CHECK(record->setString("c.b.e", "aaa").ok());
  CHECK(record->setString("d.e", "aaaa").ok());
  CHECK(record->set("e.f.x", int64_t{44444}).ok());
  // One element each of true, false, long and string, so that the type of every element can be
  // checked after a round trip.
  JsonValue* array[] = {Value(DocValue::Bool(true)), Value(DocValue::Bool(false)),
                        Value(DocValue::Int64(333444)), Value(DocValue::Utf8(Text("xyzabc1")))};
  CHECK(record->setArray("f.g", array, numArrayElem).ok());
  // Hangs the whole nested document under g.h, where it reads back as a map.
  CHECK(record->set("g.h", nested).ok());
}

// Three top-level fields, x, m and p, which is the count later expected of the map at g.h.
JsonRecord* Nested(std::string_view key) {
  JsonRecord* nested = JsonRecord::New(*arena, key);
  CHECK(nested->setString("x.y.z", "xyz").ok());
  CHECK(nested->setString("m.n.o", "mno").ok());
  CHECK(nested->set("p", int64_t{141414}).ok());
  return nested;
}

// Tests documents in memory and their encoding, without writing any row. An open table is needed
// all the same, as encoding depends on the inode.
void testJsonRecordAndValue() {
  {
    JsonRecord* record = JsonRecord::New(*arena);
    std::vector<JsonValue*> messages;
    for (int i = 0; i < 16; ++i) {
      JsonRecord* message = JsonRecord::New(*arena);
      CHECK(message->set("k", std::string_view("kkkk")).ok());
      CHECK(message->set("v", std::string_view("vvvv")).ok());
      // Wraps the message's document as a map value, which is how documents become elements of an
      // array.
      messages.push_back(Value(DocValue::OfDocument(message->document)));
    }
    CHECK(record->setArray("mes", messages.data(), 16).ok());
    CHECK(JsonCoDec::encode(*arena, *inode, *record).ok());
    record->destroy();
  }
  {
    JsonRecord* record = JsonRecord::New(*arena);
    CHECK(record->set("tm.sn", int64_t{1111}).ok());
    std::vector<JsonValue*> fids;
    for (int i = 0; i < 3; ++i) {
      JsonRecord* fid = JsonRecord::New(*arena);
      CHECK(fid->set("k", std::string_view("kkk")).ok());
      fids.push_back(Value(DocValue::OfDocument(fid->document)));
    }
    // tm.sn and tm.fid lie in the same map, so setting the array must leave tm.sn readable; the
    // next check shows that it does.
    CHECK(record->setArray("tm.fid", fids.data(), 3).ok());
    CHECK(LongAt(record, "tm.sn") == 1111);
    int n = 0;
    JsonValue** elements = record->getArrayAndSize("tm.fid", n);
    CHECK(elements != nullptr && n == 3);
    for (int i = 0; i < n; ++i) {
      CHECK(elements[i]->GetType() == DocType::kMap);
      // A temporary record without a key, pointed at the element's map, so that the path getters
      // work relative to that element.
      JsonRecord element(*arena, {});
      element.document = elements[i]->GetDocument();
      CHECK(element.getBytes("k").ok() && element.getBytes("k")->size() == 3);
    }
    const JsonValue* tm = record->getValue("tm");
    CHECK(tm != nullptr && tm->GetType() == DocType::kMap);
    JsonRecord inner(*arena, {});
    inner.document = tm->GetDocument();
    // The path starts inside tm, hence sn and not tm.sn.
    CHECK(LongAt(&inner, "sn") == 1111);
  }
  for (int i = 0; i < kNumKeys; ++i) {
    JsonRecord* record = JsonRecord::New(*arena, keys[i]);
    CHECK(record->getTimeStamp() == 0);
    CHECK(record->key == keys[i]);
    // Setting a value under an empty path succeeds but must add no field, which the count of
    // children then confirms.
    CHECK(record->set(std::string_view(), int64_t{111222}).ok());
    CHECK(record->set(std::string_view(nullptr, 0), int64_t{1122}).ok());
    CHECK(record->document == nullptr || Children(record) == 0);
    JsonRecord* nested = Nested(keys[i]);
    SetMainFields(record, nested);
    innerRec = nested;
    CHECK(StringAt(record, "a.b.d") == "aa");
    CHECK(StringAt(record, "a.b.c") == "a");
    CHECK(StringAt(record, "a.b.e.q") == "abcd");
    CHECK(StringAt(record, "d.e") == "aaaa");
    CHECK(LongAt(record, "e.f.x") == 44444);
    int n = 0;
    JsonValue** array = record->getArrayAndSize("f.g", n);
    CHECK(array != nullptr && n == numArrayElem);
    CHECK(array[0]->GetType() == DocType::kBoolean && array[0]->BoolValue());
    CHECK(array[1]->GetType() == DocType::kBoolean && !array[1]->BoolValue());
    CHECK(array[2]->GetType() == DocType::kLong && array[2]->INT64Value() == 333444);
    CHECK(array[3]->GetType() == DocType::kString && array[3]->GetBytes() == "xyzabc1");
    const JsonValue* g = record->getValue("g.h");
    CHECK(g != nullptr && g->GetType() == DocType::kMap);
    CHECK(g->GetDocument()->fields().live_count() == innerRec->document->fields().live_count());
    // Deleted only after the read checks above. These records therefore lack d.e, and
    // setJsonRecord builds new ones for the put.
    CHECK(record->deleteField("d.e").ok());
    CHECK(record->getValue("d.e") == nullptr);
    recs[i] = record;
  }
  for (int i = 0; i < kNumKeys; ++i) {
    const Result<std::span<PerCFRowCol>> shares = JsonCoDec::encode(*arena, *inode, *recs[i]);
    CHECK(shares.ok());
    // Encoding yields one share for each column family of the table.
    CHECK(static_cast<int>(shares->size()) == inode->Attached<Table>().getNumCF());
    JsonRecord* decoded = JsonRecord::New(*arena, keys[i]);
    // The first share is enough to restore the document here, because this table has only the
    // default family.
    CHECK(JsonCoDec::decode(*arena, *inode, shares->first(1), *decoded).ok());
    CHECK(Children(decoded) == Children(recs[i]));
    CHECK(decoded->key == recs[i]->key);
  }
}

// Fills recs with complete documents, replacing those that testJsonRecordAndValue left without
// d.e.
void setJsonRecord() {
  for (int i = 0; i < kNumKeys; ++i) {
    recs[i] = JsonRecord::New(*arena, keys[i]);
    SetMainFields(recs[i], Nested(keys[i]));
  }
}

// Reads all main documents back, first whole and then projected. Called from the completion of the
// main put, so the rows are known to be written.
void testJsonGet() {
  std::vector<std::string_view> ids(keys, keys + kNumKeys);
  {
    int* errs = nullptr;
    JsonRecord* got[kNumKeys] = {};
    const int err = jsonGet(*inode, *arena, ids, &errs, got);
    CHECK(!err);
    CHECK(errs != nullptr);
    for (int i = 0; i < kNumKeys; ++i) {
      CHECK(errs[i] == 0);
      CHECK(got[i] != nullptr);
      CHECK(got[i]->key == keys[i]);
      CHECK(Children(got[i]) == Children(recs[i]));
      CHECK(StringAt(got[i], "c.b.e") == "aaa");
      CHECK(LongAt(got[i], "e.f.x") == 44444);
      int n = 0;
      JsonValue** array = got[i]->getArrayAndSize("f.g", n);
      CHECK(array != nullptr && n == numArrayElem);
      for (int j = 0; j < n; ++j) CHECK(array[j]->GetType() != DocType::kUnknown);
    }
  }
  std::printf("gets done\n");
  {
    const std::string_view fields[] = {"c.b.e", "e.f.x"};
    int* errs = nullptr;
    JsonRecord* got[kNumKeys] = {};
    const int err = jsonGet(*inode, *arena, ids, fields, &errs, got, false);
    CHECK(!err);
    for (int i = 0; i < kNumKeys; ++i) {
      CHECK(errs[i] == 0);
      CHECK(got[i] != nullptr && got[i]->key == keys[i]);
      CHECK(StringAt(got[i], "c.b.e") == "aaa");
      CHECK(LongAt(got[i], "e.f.x") == 44444);
      CHECK(got[i]->getValue("a.b.c") == nullptr);
      // c.b.e and e.f.x have different first names, so the projected document has the two
      // top-level fields c and e.
      CHECK(Children(got[i]) == 2);
    }
  }
  std::printf("gets with projections done\n");
  std::fflush(stdout);
  // Has to come last: Run goes on as soon as it sees this, and later deletes key0 and closes the
  // table.
  getDone = true;
}

// Collects the rows from start up to but not including stop; empty bounds scan the whole table.
// The records are made in the arena, so they can be used after the scanner is closed.
std::vector<JsonRecord*> Scan(std::string_view start, std::string_view stop,
                              RowConstraint constraint = {}) {
  auto scanner = std::make_shared<Scanner>();
  ScanOptions options;
  options.start_key = start;
  options.stop_key = stop;
  options.constraint = std::move(constraint);
  CHECK(scanner->Init(inode->Attached<Table>(), std::move(options)).ok());
  std::vector<JsonRecord*> found;
  while (JsonRecord* record = jsonScanNext(*scanner, *arena)) found.push_back(record);
  // A null record ends the loop, and only the error code tells the end of the range from a scan
  // that broke off.
  CHECK(scanner->error() == 0);
  scanner->Close();
  return found;
}

void testJsonScan() {
  const std::vector<JsonRecord*> found = Scan("", "");
  std::printf("scan got %d, exp %d ", static_cast<int>(found.size()), kNumKeys);
  CHECK(found.size() == kNumKeys);
  for (int i = 0; i < kNumKeys; ++i) {
    CHECK(Children(found[i]) == Children(recs[i]));
    CHECK(found[i]->key == keys[i]);
  }
}

void testJsonScanSS() {
  const std::vector<JsonRecord*> found = Scan("key2", "key5");
  std::printf("scanSS got %d, exp %d ", static_cast<int>(found.size()), 3);
  // The stop key is excluded, so the range holds key2, key3 and key4. Result i therefore matches
  // recs[i + 2].
  CHECK(found.size() == 3);
  for (int i = 0; i < 3; ++i) {
    CHECK(Children(found[i]) == Children(recs[i + 2]));
    CHECK(found[i]->key == keys[i + 2]);
  }
}

// Runs after the scans, since they expect all seven keys to be there.
void testJsonDelete() {
  const std::string_view ids[] = {"key0"};
  int* errs = nullptr;
  const int err = jsonDelete(*inode, *arena, ids, &errs);
  CHECK(!err);
  CHECK(errs != nullptr && errs[0] == 0);
  CHECK(GetOne("key0") == nullptr);
}

// Builds the condition that the field at path equals value. The number is wrapped in a document of
// its own, because the comparator works on encoded document values. The caller owns the filter and
// deletes it.
FilterMsg* FieldMatchLongValueFilter(std::string_view path, int32_t familyId, int64_t value) {
  const Result<std::string_view> document = ConditionValueDocument(*arena, DocValue::Int64(value));
  CHECK(document.ok());
  auto* filter = new FilterMsg();
  BuildConditionFilter(familyId, path, CompareOp::kEqual, DocumentValueComparator(*document),
                       filter);
  return filter;
}

// The document for the check-and-put tests. Its key is fixed, so each put goes to the same row,
// and seq is the field that the condition looks at.
JsonRecord* TopicMeta(int64_t crDel, std::vector<int64_t> feeds, int64_t seq) {
  JsonRecord* record = JsonRecord::New(*arena, "capRow");
  CHECK(record->set("topicMeta.crDelTimeMillis", crDel).ok());
  std::vector<JsonValue*> values;
  for (const int64_t feed : feeds) values.push_back(Value(DocValue::Int64(feed)));
  CHECK(record->setArray("topicMeta.feedIds", values.data(), static_cast<int>(values.size())).ok());
  CHECK(record->set("topicMeta.isDeleted", false).ok());
  CHECK(record->set("topicMeta.updateSeq", seq).ok());
  return record;
}

// Stores updateSeq 2, then twice tries to put a document with updateSeq 3 on condition that the
// stored value is 2. The first try writes, which makes the condition false for the second.
void testJsonCheckAndPut(bool multiFamily) {
  PutAndWait({TopicMeta(0, {0, 1}, 2)});
  CHECK(GetOne("capRow") != nullptr);
  // With several families, topicMeta is family 2 and the path inside it begins with v; otherwise
  // the full path is looked up in family 1.
  FilterMsg* condition = multiFamily ? FieldMatchLongValueFilter("v.updateSeq", 2, 2)
                                     : FieldMatchLongValueFilter("topicMeta.updateSeq", 1, 2);
  JsonRecord* next = TopicMeta(110, {0, 1, 2}, 3);
  FilterMsg* conditions[] = {condition};
  JsonRecord* const records[] = {next};
  for (const bool again : {false, true}) {
    int* errs = nullptr;
    bool* put = nullptr;
    const int err = jsonCheckAndPut(*inode, *arena, conditions, records, &errs, &put, false);
    std::printf(again ? "re checkandput : (err put) - " : "checkandput: (err put) - ");
    std::printf(again ? " (%d %d)\n" : " (%d %d) \n", errs[0], put[0] ? 1 : 0);
    CHECK(!err);
    // A condition that does not hold is no error: on the second round too the error is 0, and only
    // put tells that nothing was written.
    CHECK(errs[0] == 0);
    if (!again) {
      CHECK(put[0]);
      int n = 0;
      JsonRecord* got = GetOne("capRow");
      CHECK(got != nullptr);
      // The first document had two feeds and the new one has three, so this shows that the new one
      // was stored.
      CHECK(got->getArraySize("topicMeta.feedIds", n).ok() && n == 3);
    } else {
      CHECK(!put[0]);
      CHECK(GetOne("capRow") != nullptr);
    }
  }
  delete condition;
  notAllPuts = false;
  putDone = true;
}

// A document of string fields.
JsonRecord* Strings(std::string_view key,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  JsonRecord* record = JsonRecord::New(*arena, key);
  for (const auto& [path, value] : fields) CHECK(record->setString(path, value).ok());
  return record;
}

// One row whose fields are spread over column families, read by scan and by get, whole and
// projected, and then put twice more.
void testJsonMultiCF() {
  CHECK(Open("/jsonCAPIMCF"));
  JsonRecord* record =
      Strings("key0", {{"a.b.c.d.e", "abcde"}, {"d.e", "de"}, {"p.q", "pq"}, {"c.x", "cx"}});
  std::printf("mcf put done. waiting for callback...\n");
  PutAndWait({record});

  std::vector<JsonRecord*> found = Scan("", "");
  std::printf("scan got %d, exp %d \n", static_cast<int>(found.size()), 1);
  CHECK(found.size() == 1);
  CHECK(StringAt(found[0], "a.b.c.d.e") == "abcde");
  CHECK(StringAt(found[0], "d.e") == "de");
  CHECK(StringAt(found[0], "p.q") == "pq");
  CHECK(StringAt(found[0], "c.x") == "cx");

  const std::string_view paths[] = {"c.x", "a.b.c.d.e", "p.q"};
  RowConstraint projection;
  // A scan takes its projection as a constraint made from the paths, whereas a get takes the paths
  // themselves. Both must leave out d.e.
  CHECK(getJsonRowConstraint(*inode, *arena, &projection, paths).ok());
  found = Scan("", "", projection);
  std::printf("scan with proj got %d, exp %d \n", static_cast<int>(found.size()), 1);
  CHECK(found.size() == 1);
  CHECK(StringAt(found[0], "a.b.c.d.e") == "abcde");
  CHECK(StringAt(found[0], "p.q") == "pq");
  CHECK(StringAt(found[0], "c.x") == "cx");
  CHECK(found[0]->getValue("d.e") == nullptr);

  JsonRecord* got = GetOne("key0");
  CHECK(got != nullptr);
  CHECK(StringAt(got, "a.b.c.d.e") == "abcde" && StringAt(got, "d.e") == "de");
  CHECK(StringAt(got, "p.q") == "pq" && StringAt(got, "c.x") == "cx");
  got = GetOne("key0", {paths[0], paths[1], paths[2]});
  CHECK(got != nullptr);
  CHECK(StringAt(got, "a.b.c.d.e") == "abcde" && StringAt(got, "p.q") == "pq");
  CHECK(StringAt(got, "c.x") == "cx");
  CHECK(got->getValue("d.e") == nullptr);
  // The projected paths begin with a, c and p, hence three.
  CHECK(Children(got) == 3);

  record = Strings("key0", {{"a.b.c.d.e", "abcdefgh"}});
  std::printf("mcf 2 put done. waiting for callback...\n");
  PutAndWait({record});
  got = GetOne("key0");
  CHECK(got != nullptr);
  // The second put names only a.b.c.d.e, yet c.x must still be there beside the new value.
  CHECK(StringAt(got, "c.x") == "cx");
  CHECK(StringAt(got, "a.b.c.d.e") == "abcdefgh");

  record = Strings("key0", {{"a.b.c.d.e", "abcde"}, {"p.q", "pq"}});
  // d.e was a string before and is now a long, so this put also changes the type of a stored
  // field.
  CHECK(record->set("d.e", int64_t{10}).ok());
  std::printf("mcf 3 put done. waiting for callback...\n");
  PutAndWait({record});
  CHECK(GetOne("key0") != nullptr);
  notAllPuts = false;
  putDone = true;
  CloseTable();
}

void testJsonMultiCFCheckAnPut() {
  putDone = false;
  notAllPuts = true;
  CHECK(Open("/jsonCAPIMCFCAP"));
  testJsonCheckAndPut(true);
  putDone = false;
  notAllPuts = false;
  CloseTable();
}

void testJsonNestedMultiCF() {
  CHECK(Open("/jsonCAPINMCF"));
  // Each path goes one map deeper than the last, so there is a value at every level of the chain
  // a, b, c, d.
  JsonRecord* record = Strings(
      "key0", {{"a.x", "ax"}, {"a.b.x", "abx"}, {"a.b.c.x", "abcx"}, {"a.b.c.d.x", "abcdx"}});
  std::printf("mcf put done. waiting for callback...\n");
  PutAndWait({record});
  JsonRecord* got = GetOne("key0", {"a.x", "a.b.c.x"});
  CHECK(got != nullptr);
  CHECK(StringAt(got, "a.x") == "ax");
  putDone = false;
  notAllPuts = false;
  CloseTable();
}

// Runs the tests in a fixed order, as several depend on rows that earlier ones wrote or removed.
// Returns -1 if no address can be read or the connection fails; a failed check exits from within
// Fail.
int Run() {
  Arena processArena;
  arena = &processArena;
  std::printf("Enter CLDB IPs(<ip:port>[,<ip:port]: ");
  std::fflush(stdout);
  if (!ReadWord(&cldbs)) {
    std::printf("ERROR: Unable to parse input cldbs. Erroring out %d.\n", 0);
    return -1;
  }
  Result<ClientHandle> connected = connectZedaZOCluster(cldbs.empty() ? hosts : cldbs);
  if (!connected.ok()) {
    std::printf("ERROR: Cannot connect to db cluster %s\n", cldbs.empty() ? hosts : cldbs.c_str());
    return -1;
  }
  // Moved to the global so that the client stays alive for as long as vorClient is used.
  client = *std::move(connected);
  vorClient = client.get();

  CHECK(Open("/jsonCAPI"));
  put513();
  testJsonRecordAndValue();
  setJsonRecord();
  putDone = false;
  testJsonPut(kNumKeys);
  std::printf("puts done. waiting for callbacks...\n");
  std::fflush(stdout);
  // testJsonPut returns at once. This one wait covers both the put and the gets that its
  // completion runs.
  WaitFor(getDone);

  testJsonScan();
  std::printf("scan done.\n");
  testJsonScanSS();
  std::printf("scan range done.\n");
  testJsonDelete();
  std::printf("delete done.\n");
  testJsonCheckAndPut(false);
  std::printf("checkAndPut done.\n");

  CloseTable();
  testJsonMultiCF();
  std::printf("multiCF done.\n");
  testJsonMultiCFCheckAnPut();
  std::printf("multiCF CaP done.\n");
  testJsonNestedMultiCF();
  std::printf("Nested multiCF done.\n");
  // The arena is a local of this function and is about to go, so the global must not keep pointing
  // at it.
  arena = nullptr;
  std::printf("jsoncrud done.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace jsoncrud

int main() { return jsoncrud::Run(); }
