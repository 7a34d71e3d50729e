/*
 * Moves rows between Java request and result objects and the native client. Constraints, filters
 * and keys are copied out of Java into plain structures, from which the protobuf messages are
 * built without the JVM, and reply rows are written back as one byte array with parallel arrays of
 * family ids and offsets. A get adapter is used again from call to call: Read takes the fields,
 * Prepare makes arrays of the sizes last seen, setResult fills them and notes the sizes, and Trim
 * lets go of what must not outlive the call. The methods that start with VORN_JNI_OFF_FIBER may be
 * reached from a fiber, so that line stands before their first JNI call. For an increment,
 * encodeIncDeltas has to run before processResponse, which checks the reply against the number of
 * deltas sent.
 */
#include "api/jni/table/jni_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <utility>

#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/inline_list.h"
#include "api/jni/table/java_fields.h"
#include "api/jni/table/off_fiber.h"
#include "base/trace.h"
#include "proto/dbfilters.pb.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/doc/field_path.h"
#include "table/scan/scanner.h"

namespace vorn::fs::jni {
namespace {

// VornRowConstraint.
constinit FieldClass kRc;
// Each field is found by its Java name and JNI signature, "[I" being an int array and "[[B" an
// array of byte arrays, so a change in the Java class must be repeated here. families and
// columnsPerFamily run in parallel, and columns holds the names of all families one after another.
constinit Field kRcFamilies(kRc, "families", "[I");
constinit Field kRcColumnsPerFamily(kRc, "columnsPerFamily", "[I");
constinit Field kRcColumns(kRc, "columns", "[[B");
// How many entries of the arrays above are in use: the arrays may be longer than the counts, never
// shorter.
constinit Field kRcNumFamilies(kRc, "numFamilies", "I");
constinit Field kRcNumColumns(kRc, "numColumns", "I");
constinit Field kRcMinStamp(kRc, "minStamp", "J");
constinit Field kRcMaxStamp(kRc, "maxStamp", "J");
constinit Field kRcMaxVersions(kRc, "maxVersions", "I");
constinit Field kRcGetDeletes(kRc, "getDeletes", "Z");
constinit Field kRcIdOnly(kRc, "idOnlyProjection", "Z");
constinit Field kRcReadAllCfs(kRc, "readAllCfs", "Z");
constinit Field kRcOrdinals(kRc, "componentsOrdinalProjected", "[I");
constinit Field kRcNumOrdinals(kRc, "numComponentsOrdinalProjected", "I");
constinit Field kRcReadAllComponents(kRc, "readAllComponents", "Z");

// The get object.
constinit FieldClass kGet;
constinit Field kGetKey(kGet, "key", "[B");
constinit Field kGetRowConstraint(kGet, "rowConstraint", "Lcom/vorn/fs/jni/VornRowConstraint;");
constinit Field kGetResult(kGet, "result", "Lcom/vorn/fs/jni/VornResult;");
constinit Field kGetArenaAddr(kGet, "arenaAddr", "J");
constinit Field kGetFilter(kGet, "filter", "[B");
constinit Field kGetIsEncodedResult(kGet, "isEncodedResult", "Z");

// VornResult.
constinit FieldClass kRes;
constinit Field kResBufBytes(kRes, "bufBytes", "[B");
constinit Field kResBufSize(kRes, "bufSize", "I");
// Set for scanned and extracted rows, whose bytes begin with the key. A get's reply leaves it
// alone, since its bytes hold family data only.
constinit Field kResKeyLength(kRes, "keyLength", "I");
// Where each family starts in bufBytes, parallel to cfIds. A family ends where the next one
// starts, the last at bufSize.
constinit Field kResFamilyOffsets(kRes, "familyOffsets", "[I");
constinit Field kResCfIds(kRes, "cfIds", "[I");
constinit Field kResIsDelete(kRes, "isDelete", "Z");

// The scan object.
constinit FieldClass kScan;
constinit Field kScanRowConstraint(kScan, "rowConstraint", "Lcom/vorn/fs/jni/VornRowConstraint;");
constinit Field kScanStartRow(kScan, "startRow", "[B");
constinit Field kScanStopRow(kScan, "stopRow", "[B");
constinit Field kScanFilter(kScan, "filter", "[B");
constinit Field kScanShouldFlush(kScan, "shouldFlush", "Z");
constinit Field kScanShouldDecompress(kScan, "shouldDecompress", "Z");

// VornIncrement.
constinit FieldClass kInc;
constinit Field kIncRowConstraint(kInc, "rowConstraint", "Lcom/vorn/fs/jni/VornRowConstraint;");
constinit Field kIncKey(kInc, "key", "[B");
constinit Field kIncDeltas(kInc, "deltas", "[J");
constinit Field kIncNewValues(kInc, "newValues", "[J");
constinit Field kIncTimestamp(kInc, "timestamp", "J");

// The update outcome.
constinit FieldClass kUpd;
constinit Field kUpdStatus(kUpd, "status", "I");
constinit Field kUpdNumSuccess(kUpd, "numSuccess", "I");
constinit Field kUpdNumFailed(kUpd, "numFailed", "I");
constinit Field kUpdConditionSuccess(kUpd, "conditionSuccess", "Z");

// A constraint with this minStamp has no lower bound, and the message's field then stays unset. It
// is one above the smallest long, so INT64_MIN itself would still be sent.
constexpr int64_t kNoMinStamp = INT64_MIN + 1;

// An object field whose values are bound to the class of `values`. When the field's declared type
// is that class or a subclass of it, which the JVM is asked once, the values of an object of the
// field's kept class need no question of their own.
class KeptValues {
 public:
  // Only references are held, and the constructor is constexpr, so that the instances can be
  // constinit beside the fields and classes they refer to.
  constexpr KeptValues(Field& field, FieldClass& values) : field_(field), values_(values) {}

  // The field's value in `object`: a new local reference, bound.
  FieldClass::Bound Get(JNIEnv* env, const FieldClass::Bound& object) {
    const jobject value = GetObject(env, object, field_);
    if (value == nullptr) return {};
    // The shortcut holds only for an object of the kept class, because the declared type was asked
    // of that class's field. Other objects, and values whose answer is not yet known, have their
    // class checked by Bind.
    if (object.kept && Declared(env, object) == kKept) return {value, true};
    return values_.Bind(env, value);
  }

 private:
  // kNotAsked is the only answer that can still change; the other two are final once stored.
  enum Answer : int { kNotAsked, kKept, kNotKept };

  // The answer for the values of `object`, of the kept class, once both classes are known.
  Answer Declared(JNIEnv* env, const FieldClass::Bound& object) {
    // No lock is needed: threads that get here together ask the same question of the same classes.
    // The acquire pairs with the release of the store below.
    const Answer known = answer_.load(std::memory_order_acquire);
    if (known != kNotAsked) return known;
    const jclass values = values_.kept();
    const jfieldID id = field_.IdIn(env, object);
    // Not stored, so that a later call asks again once the class and the field id are known.
    if (values == nullptr || id == nullptr) return kNotAsked;
    const Answer asked = IsDeclaredAs(env, field_.owner().kept(), id, values) ? kKept : kNotKept;
    answer_.store(asked, std::memory_order_release);
    return asked;
  }

  // Whether the declared type of field `id` of `owner` can be cast to `values`. In a frame of its
  // own, since the caller's may be full.
  static bool IsDeclaredAs(JNIEnv* env, jclass owner, jfieldID id, jclass values) {
    // Three references are made below: the reflected field, its class and the declared type. If
    // there is no room for them, false merely sends the values through Bind.
    const LocalFrame room(env, 4);
    if (!room.ok()) {
      env->ExceptionClear();
      return false;
    }
    // Each step runs only if the one before it gave something, so no lookup is made with an
    // exception pending, and the single clear further down serves them all.
    const LocalRef reflected(env, env->ToReflectedField(owner, id, JNI_FALSE));
    const LocalRef fieldClass(env, reflected ? env->GetObjectClass(reflected.get()) : nullptr);
    const jmethodID getType =
        fieldClass ? env->GetMethodID(fieldClass.get(), "getType", "()Ljava/lang/Class;") : nullptr;
    const LocalRef declared(env, getType != nullptr ? static_cast<jclass>(env->CallObjectMethod(
                                                          reflected.get(), getType))
                                                    : nullptr);
    if (env->ExceptionCheck()) env->ExceptionClear();
    // The direction matters: a field declared as a superclass of `values` could hold objects of
    // another class, for which the kept field ids would be wrong.
    return declared && env->IsAssignableFrom(declared.get(), values) != JNI_FALSE;
  }

  Field& field_;
  FieldClass& values_;
  std::atomic<Answer> answer_ = kNotAsked;
};

constinit KeptValues kGetConstraintValues(kGetRowConstraint, kRc);
constinit KeptValues kGetResultValues(kGetResult, kRes);

// The field paths of one family of a document table, sorted, each path below one already taken
// left out.
std::vector<std::string> CoveringPaths(std::vector<std::string> paths) {
  // The loop below relies on this order: a path comes before the paths under it, so only the last
  // path kept has to be compared. From a.b, c and a, sorted as a, a.b, c, it keeps a and c.
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const Result<int> order = JsonFieldNameComparator::Compare(a, b);
    return order.ok() ? *order < 0 : a < b;
  });
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    if (!kept.empty()) {
      const auto covered = JsonFieldNameComparator::CanIncludeField(path, kept.back());
      // A comparison that fails keeps the path: one too many only asks for more than needed, while
      // one dropped wrongly would lose data.
      if (covered.ok() && covered->included) continue;
    }
    kept.push_back(std::move(path));
  }
  return kept;
}

// These set a result's fields inside the caller's local frame, which takes the arrays they make.

// The ids and offsets of a row's families, on the stack for the usual few.
class FamilyArrays {
 public:
  // One list serves both arrays, the ids in its first half and the offsets in its second. With 3
  // families the ids take places 0 to 2 and the offsets 3 to 5; the 32 inline places are enough
  // for 16 families.
  explicit FamilyArrays(size_t count) { both_.resize(2 * count); }
  size_t size() const { return both_.size() / 2; }
  jint* ids() { return both_.data(); }
  jint* offsets() { return both_.data() + size(); }

 private:
  InlineList<jint, 32> both_;
};

// Fills a new int array, which is all zeros already: the offsets of a get's row of one family are.
void SetInts(JNIEnv* env, jintArray array, jsize count, const jint* values) {
  // Skipping the copy is right only for an array that nobody has written to. That holds for the
  // prepared arrays too, because setResult takes them only once.
  if (std::any_of(values, values + count, [](jint value) { return value != 0; })) {
    env->SetIntArrayRegion(array, 0, count, values);
  }
}

// Sets the Java int arrays of a result, or ENOMEM: new ones, or `made` when it has two of the
// length.
Status SetFamilyArrays(JNIEnv* env, const FieldClass::Bound& result, FamilyArrays& families,
                       const VornJniGet::Prepared* made = nullptr) {
  const auto count = static_cast<jsize>(families.size());
  // The length must match exactly, since Java sees the array's own length. Testing ids alone is
  // enough: Prepare leaves either both arrays or neither.
  const bool fits = made != nullptr && made->ids != nullptr && made->families == count;
  const jintArray idArray = fits ? made->ids : env->NewIntArray(count);
  // The second array is not asked for when the first failed, as an exception is then pending.
  const jintArray offsetArray = fits                 ? made->offsets
                                : idArray != nullptr ? env->NewIntArray(count)
                                                     : nullptr;
  if (offsetArray == nullptr) {
    // The status reports the failure, so the Java exception must not stay pending for the JNI
    // calls that follow.
    env->ExceptionClear();
    return Status(ENOMEM);
  }
  SetInts(env, idArray, count, families.ids());
  SetInts(env, offsetArray, count, families.offsets());
  kResCfIds.Set(env, result, static_cast<jobject>(idArray));
  kResFamilyOffsets.Set(env, result, static_cast<jobject>(offsetArray));
  return Status::Ok();
}

// The ids and offsets of `families`, which follow `start` bytes; the offset past the last.
template <typename Families>
uint64_t IndexFamilies(const Families& families, uint64_t start, FamilyArrays* out) {
  // With `start` 5 and families of 10 and 7 bytes the offsets are 5 and 15, and 22 is returned,
  // which is also the size of the whole row. `out` must have been made for as many families as are
  // passed.
  uint64_t offset = start;
  int i = 0;
  for (const FamilyValueIndex& family : families) {
    out->ids()[i] = family.cfid();
    out->offsets()[i] = static_cast<jint>(offset);
    offset += family.cflen();
    ++i;
  }
  return offset;
}

// A new byte array, or `made` when it has one of the size.
Status SetBytes(JNIEnv* env, const FieldClass::Bound& result, const char* data, size_t size,
                const VornJniGet::Prepared* made = nullptr) {
  // A prepared array of another size is left for the collector and a new one made, so a wrong
  // guess costs an allocation but does not change the result.
  const bool fits =
      made != nullptr && made->bytes != nullptr && static_cast<size_t>(made->size) == size;
  const jbyteArray bytes = fits ? made->bytes : env->NewByteArray(static_cast<jsize>(size));
  if (bytes == nullptr) {
    env->ExceptionClear();
    return Status(ENOMEM);
  }
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(data));
  kResBufBytes.Set(env, result, static_cast<jobject>(bytes));
  kResBufSize.Set(env, result, static_cast<jint>(size));
  return Status::Ok();
}

// The family blocks of a get's reply row, which lie in `payload`.
Status FillFromGetRow(JNIEnv* env, const FieldClass::Bound& result, const iovec* payload,
                      const GetResponse_Row& row, const VornJniGet::Prepared* made) {
  FamilyArrays families(static_cast<size_t>(row.families_size()));
  // Offsets count from the row's own start, not from the payload's, because only the row's bytes
  // are copied into the Java array.
  const uint64_t total = IndexFamilies(row.families(), 0, &families);
  const char* data = nullptr;
  if (total != 0) {
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. In a payload of 100 bytes, a row at 90 with 20 bytes is refused, since 20 is
    // more than the 10 left. A row without family bytes needs no payload. The test comes before
    // the first write, so a refused row leaves the Java result as it was.
    if (payload == nullptr || row.offset() > payload->iov_len ||
        total > payload->iov_len - row.offset()) {
      return Status(EINVAL);
    }
    data = static_cast<const char*>(payload->iov_base) + row.offset();
  }
  VORN_TRY(SetFamilyArrays(env, result, families, made));
  return SetBytes(env, result, data, total, made);
}

// None for a null or empty filter, and false for bytes that do not parse.
ReadFilter ParseFilter(std::optional<std::string> bytes) {
  ReadFilter read;
  if (!bytes || bytes->empty()) return read;
  VORN_DEBUG(JniCommon, "Using filter");
  read.filter = std::make_unique<FilterMsg>();
  if (!read.filter->ParseFromString(*bytes)) {
    VORN_ERROR(JniCommon, "Failed to parse filter object");
    read.ok = false;
    // Drops what was parsed before the failure, so that half a filter cannot be used by mistake.
    read.filter.reset();
  }
  return read;
}

// The first `count` byte arrays of `names`, a null one as empty.
std::vector<std::string> ReadNames(JNIEnv* env, jobjectArray names, jsize count) {
  std::vector<std::string> read;
  read.reserve(static_cast<size_t>(count));
  for (jsize i = 0; i < count; ++i) {
    // The reference is released on each turn, so a constraint with very many columns does not fill
    // the local frame. `count` must not exceed the array's length, which the caller checks.
    const LocalRef name(env, static_cast<jbyteArray>(env->GetObjectArrayElement(names, i)));
    read.push_back(ReadByteArray(env, name.get()).value_or(""));
  }
  return read;
}

}  // namespace

namespace {

// Reads a constraint bound to its class into `out`, whose lists keep their room.
void ReadBoundConstraint(JNIEnv* env, const FieldClass::Bound& c, bool isJson,
                         JavaRowConstraint* out) {
  // Every field is reset first, because a get's adapter passes the same record again and a null
  // constraint returns before anything is read.
  JavaRowConstraint& read = *out;
  read.present = false;
  read.valid = true;
  read.maxVersions = 0;
  read.minStamp = 0;
  read.maxStamp = 0;
  read.getDeletes = false;
  read.idOnlyProjection = false;
  read.readAllCfs = false;
  read.readAllComponents = false;
  read.ordinals.clear();
  read.families.clear();
  read.columnsPerFamily.clear();
  read.columns.clear();
  // No constraint is a valid state: `present` stays false and `valid` true, so a get is not
  // refused and the encoder writes nothing.
  if (c.object == nullptr) return;
  read.present = true;
  read.maxVersions = GetInt(env, c, kRcMaxVersions);
  read.minStamp = GetLong(env, c, kRcMinStamp);
  read.maxStamp = GetLong(env, c, kRcMaxStamp);
  read.getDeletes = GetBool(env, c, kRcGetDeletes);
  if (isJson) {
    read.idOnlyProjection = GetBool(env, c, kRcIdOnly);
    read.readAllCfs = GetBool(env, c, kRcReadAllCfs);
    if (const jint ordinals = GetInt(env, c, kRcNumOrdinals); ordinals > 0) {
      const std::vector<int32_t> values =
          GetInts(env, c, kRcOrdinals).value_or(std::vector<int32_t>{});
      // The shorter of the count and the array decides: a count of 3 with 5 values takes the first
      // 3. Unlike the family arrays, an array that is too short does not make the constraint
      // invalid.
      for (size_t i = 0; i < values.size() && i < static_cast<size_t>(ordinals); ++i) {
        read.ordinals.push_back(static_cast<uint32_t>(values[i]));
      }
    }
    read.readAllComponents = GetBool(env, c, kRcReadAllComponents);
  }
  const jint families = GetInt(env, c, kRcNumFamilies);
  const jint columns = GetInt(env, c, kRcNumColumns);
  // Negative counts are refused before any cast to an unsigned size. With zero families the
  // constraint is valid and has no qualifiers, and the arrays are not read.
  read.valid = families >= 0 && columns >= 0;
  if (!read.valid || families == 0) return;
  std::vector<int32_t> ids = GetInts(env, c, kRcFamilies).value_or(std::vector<int32_t>{});
  std::vector<int32_t> perFamily =
      GetInts(env, c, kRcColumnsPerFamily).value_or(std::vector<int32_t>{});
  read.valid = static_cast<size_t>(families) <= ids.size() &&
               static_cast<size_t>(families) <= perFamily.size();
  if (!read.valid) return;
  // Kept in 64 bits, since the counts come from Java and could overflow an int before they are
  // compared with the number of columns.
  int64_t sum = 0;
  for (jint f = 0; f < families && read.valid; ++f) {
    read.valid = perFamily[f] >= 0;
    sum += perFamily[f];
  }
  const LocalRef names(env, static_cast<jobjectArray>(GetObject(env, c, kRcColumns)));
  const jsize length = names ? env->GetArrayLength(names.get()) : 0;
  // Because sum <= columns <= length, the sum fits a jsize and ReadNames stays inside the array.
  // Counts of 2 and 1 with numColumns 3 and an array of 4 read the first three names. A null array
  // has length 0 and passes only if no column is stated.
  read.valid = read.valid && sum <= columns && columns <= length;
  if (!read.valid) return;
  // Cut to the stated count, because the encoder goes by the size of the lists. They are handed
  // over only after all checks, so an invalid constraint has empty lists.
  ids.resize(static_cast<size_t>(families));
  perFamily.resize(static_cast<size_t>(families));
  read.families = std::move(ids);
  read.columnsPerFamily = std::move(perFamily);
  read.columns = ReadNames(env, names.get(), static_cast<jsize>(sum));
}

}  // namespace

// The record returned holds copies only, so it can be encoded later and on a thread without the
// JVM.
JavaRowConstraint ReadRowConstraint(JNIEnv* env, jobject constraint, bool isJson) {
  JavaRowConstraint read;
  ReadBoundConstraint(env, kRc.Bind(env, constraint), isJson, &read);
  return read;
}

void VornJniRowConstraint::encodeRowConstraintMsg(RowConstraint* rc, bool isJson,
                                                  bool noReadAllCfs) {
  const JavaRowConstraint& c = read_;
  if (!c.present) return;
  // The bounds below are sent only when they restrict something; an unset field stands for an open
  // end.
  if (sendVersions_) rc->set_maxversions(c.maxVersions);
  if (c.minStamp != kNoMinStamp) rc->set_minstamp(c.minStamp);
  if (c.maxStamp != INT64_MAX) rc->set_maxstamp(c.maxStamp);
  if (c.getDeletes) rc->set_getdeletes(true);
  if (isJson) {
    rc->set_idonlyprojection(c.idOnlyProjection);
    // `noReadAllCfs` overrides what the Java object asks for, which increments make use of.
    rc->set_readallcfs(noReadAllCfs ? false : c.readAllCfs);
    for (const uint32_t ordinal : c.ordinals) rc->add_componentsordinalprojected(ordinal);
    rc->set_readallcomponents(c.readAllComponents);
  }
  // An invalid constraint has had its plain fields sent by now but gets no qualifiers. Gets are
  // refused earlier, in VornJniGet::Read.
  if (!c.valid) return;
  // Where the next family's names begin in the flat list. With counts 2 and 1 over a, b, c, the
  // first family takes a and b, `next` becomes 2, and the second takes c. A family with count 0
  // still gets its qualifier, without columns.
  size_t next = 0;
  for (size_t f = 0; f < c.families.size(); ++f) {
    Qualifier* q = rc->add_qualifiers();
    q->set_cfid(c.families[f]);
    // Copied rather than moved out, so that the record stays whole and can be encoded again.
    std::vector<std::string> columns(
        c.columns.begin() + static_cast<ptrdiff_t>(next),
        c.columns.begin() + static_cast<ptrdiff_t>(next + c.columnsPerFamily[f]));
    // Advanced by the stated count and not by the size of `columns`, which CoveringPaths may
    // reduce.
    next += static_cast<size_t>(c.columnsPerFamily[f]);
    if (isJson) columns = CoveringPaths(std::move(columns));
    for (std::string& column : columns) q->add_columns(std::move(column));
  }
}

// A null array and an empty one both give an empty key, so callers cannot tell them apart.
std::string jniGetKey(JNIEnv* env, const FieldClass::Bound& object, Field& field) {
  return GetBytes(env, object, field).value_or("");
}

// `scan` must agree with the object's class: the two classes have separate filter fields, and a
// field id is good only for the class it came from.
ReadFilter jniGetFilterMsg(JNIEnv* env, jobject object, bool scan) {
  return ParseFilter(GetBytes(env, object, scan ? kScanFilter : kGetFilter));
}

Status VornJniResult::parseScannedRow(ScannedRow& row, ParsedRow& scratch, bool isJson) {
  VORN_JNI_OFF_FIBER(parseScannedRow(row, scratch, isJson));
  JNIEnv* env = GetJniEnv();
  // Declared at this level so that a frame opened in it lasts until the result's fields are set;
  // the references made below may live in it.
  std::optional<LocalFrame> own;
  if (!RoomForElement(env, *call_->frames, kResultRefs, &own)) return Status(ENOMEM);
  const FieldClass::Bound result = kRes.BindElement(env, call_->results, index_, call_->allKept);
  if (result.object == nullptr) return Status(EINVAL);
  // Key and values lie one after the other and are copied as one array, which is why the family
  // offsets start at the key's length. A key of 4 bytes with families of 10 and 6 gives offsets 4
  // and 14 in 20 bytes.
  VORN_TRY(SetBytes(env, result, row.bytes, row.key_len + row.value_len));
  kResKeyLength.Set(env, result, static_cast<jint>(row.key_len));
  // A negative number of families counts as none, as it would become a huge size when cast.
  FamilyArrays families(static_cast<size_t>(std::max(row.num_families, 0)));
  uint64_t offset = row.key_len;
  for (size_t i = 0; i < families.size(); ++i) {
    families.ids()[i] = row.family_ids[i];
    families.offsets()[i] = static_cast<jint>(offset);
    offset += static_cast<uint64_t>(row.family_lens[i]);
  }
  return SetFamilyArrays(env, result, families);
}

// `bytes` must hold the key and then every family that `rec` lists; no length comes with it to
// check against.
Status VornJniResult::extractResult(const char* bytes, const CompressedRow* rec) {
  VORN_JNI_OFF_FIBER(extractResult(bytes, rec));
  JNIEnv* env = GetJniEnv();
  std::optional<LocalFrame> own;
  if (!RoomForElement(env, *call_->frames, kResultRefs, &own)) return Status(ENOMEM);
  const FieldClass::Bound result = kRes.BindElement(env, call_->results, index_, call_->allKept);
  if (result.object == nullptr || rec == nullptr) return Status(EINVAL);
  kResKeyLength.Set(env, result, static_cast<jint>(rec->keylen()));
  // A deleted row has only its key to show, so the family arrays are left untouched and Java must
  // look at isDelete first.
  if (rec->isdelete()) {
    kResIsDelete.Set(env, result, true);
    return SetBytes(env, result, bytes, rec->keylen());
  }
  FamilyArrays families(static_cast<size_t>(rec->cfindex_size()));
  // The total includes the key, since the offsets start behind it: a key of 3 bytes and families
  // of 8 and 2 give offsets 3 and 11 and 13 bytes to copy.
  const uint64_t total = IndexFamilies(rec->cfindex(), rec->keylen(), &families);
  if (!SetFamilyArrays(env, result, families).ok()) return Status(-1);
  return SetBytes(env, result, bytes, total);
}

bool VornJniResult::AllOfTheClass(JNIEnv* env, jobjectArray results) {
  return kRes.HoldsKept(env, results);
}

// Asked once for a whole array; the answer reaches BindElement as allKept, which spares a question
// for each element.
bool VornJniGet::AllOfTheClass(JNIEnv* env, jobjectArray gets) { return kGet.HoldsKept(env, gets); }

VornJniGet::Refusal VornJniGet::Read(JNIEnv* env, const Call& call, jsize index, bool isJson) {
  call_ = &call;
  index_ = index;
  const FieldClass::Bound get = kGet.BindElement(env, call.gets, index, call.allKept);
  // The reference is remembered only if the call lets it live on. Otherwise Prepare does nothing,
  // and setResult binds the array's element again.
  element_ = call.readsKept ? get : FieldClass::Bound{};
  if (get.object == nullptr) return Refusal::kNullElement;
  ReadFilter filter = ParseFilter(GetBytes(env, get, kGetFilter));
  if (!filter.ok) return Refusal::kFilter;
  filter_ = std::move(filter.filter);
  JavaRowConstraint& read = constraint_.read();
  // Read into the adapter's own record. After a refusal the adapter is only partly filled, so the
  // caller must not send this get.
  ReadBoundConstraint(env, kGetConstraintValues.Get(env, get), isJson, &read);
  if (!read.valid) return Refusal::kConstraint;
  // The key goes into the room that the adapter kept from its last call.
  const auto key = static_cast<jbyteArray>(GetObject(env, get, kGetKey));
  // A null key becomes an empty one; the resize also removes what a longer key of the last call
  // left behind.
  key_.resize(key != nullptr ? static_cast<size_t>(env->GetArrayLength(key)) : 0);
  if (!key_.empty()) {
    env->GetByteArrayRegion(key, 0, static_cast<jsize>(key_.size()),
                            reinterpret_cast<jbyte*>(key_.data()));
  }
  encodedResult_ = GetBool(env, get, kGetIsEncodedResult);
  return Refusal::kNone;
}

// Makes the result's arrays ahead of the reply, guessing that it will have the shape of the last
// one. Read must have run before it in the same call. Each failure here is cleared and forgotten,
// because setResult makes whatever is lacking.
void VornJniGet::Prepare(JNIEnv* env) {
  prepared_ = {};
  if (element_.object == nullptr) return;
  const FieldClass::Bound result = kGetResultValues.Get(env, element_);
  prepared_.result = result;
  if (result.object == nullptr) return;
  if (lastFamilies_ > 0) {
    prepared_.ids = env->NewIntArray(lastFamilies_);
    prepared_.offsets = prepared_.ids != nullptr ? env->NewIntArray(lastFamilies_) : nullptr;
    if (prepared_.offsets == nullptr) {
      env->ExceptionClear();
      // Both arrays or neither: SetFamilyArrays tests only the ids before it uses the two.
      prepared_.ids = nullptr;
    }
    prepared_.families = lastFamilies_;
  }
  // Bytes are prepared only after two replies of equal size in a row, as a wrong guess would waste
  // a whole array. After 100 and 100 an array of 100 is made, after 100 and 120 none.
  if (bytesRepeated_) {
    prepared_.bytes = env->NewByteArray(static_cast<jsize>(lastBytes_));
    if (prepared_.bytes == nullptr) env->ExceptionClear();
    prepared_.size = static_cast<jsize>(lastBytes_);
  }
}

void VornJniGet::Remember(const GetResponse_Row& row) {
  int64_t bytes = 0;
  for (const FamilyValueIndex& family : row.families()) bytes += family.cflen();
  // Compared before lastBytes_ is overwritten; in the other order it would be true every time.
  bytesRepeated_ = bytes == lastBytes_;
  lastBytes_ = bytes;
  lastFamilies_ = row.families_size();
}

// Run between calls. The references belong to a local frame that ends with the call and must not
// be met by the next one, while the remembered sizes stay, since Prepare guesses from them.
void VornJniGet::Trim() {
  static constexpr size_t kKeyRoom = 256;
  element_ = {};
  prepared_ = {};
  filter_.reset();
  // Clearing would keep the memory, so a swap with an empty string is what gives a large key's
  // room back.
  if (key_.capacity() > kKeyRoom) std::string().swap(key_);
}

uint64_t VornJniGet::getAllocator() {
  VORN_JNI_OFF_FIBER(getAllocator());
  JNIEnv* env = GetJniEnv();
  const LocalRef get(env, env->GetObjectArrayElement(call_->gets, index_));
  // The address is kept in a Java long, and the casts here and in setAllocator carry its 64 bits
  // unchanged. Zero stands for no arena as well as for a null element.
  return get ? static_cast<uint64_t>(GetLong(env, get.get(), kGetArenaAddr)) : 0;
}

void VornJniGet::setAllocator(uint64_t arenas) {
  VORN_JNI_OFF_FIBER(setAllocator(arenas));
  JNIEnv* env = GetJniEnv();
  const LocalRef get(env, env->GetObjectArrayElement(call_->gets, index_));
  if (get) kGetArenaAddr.Set(env, get.get(), static_cast<jlong>(arenas));
}

Status VornJniGet::setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                             uint64_t schemaVersion, Arena* arena) {
  VORN_JNI_OFF_FIBER(setResult(payload, row, isJson, schemaVersion, arena));
  // Refused before any JNI work, so the result object is not touched.
  if (encodedResult_ && !isJson) {
    VORN_ERROR(JniCommon, "Byte buffer cannot be encoded in Java layer for binary tables.");
    return Status(EINVAL);
  }
  JNIEnv* env = call_->Env();
  std::optional<LocalFrame> own;
  if (!RoomForElement(env, *call_->results, kResultRefs, &own)) return Status(ENOMEM);
  // The get's reference from its reading lives in a frame of the native's thread only.
  const bool native = call_->OnNativeThread();
  const FieldClass::Bound get = element_.object != nullptr && native
                                    ? element_
                                    : kGet.BindElement(env, call_->gets, index_, call_->allKept);
  // What Prepare made lives in a frame of the native's thread only; it is taken once.
  const Prepared made = native ? std::exchange(prepared_, {}) : Prepared{};
  const FieldClass::Bound result =
      made.result.object != nullptr ? made.result : kGetResultValues.Get(env, get);
  if (result.object == nullptr) return Status(EINVAL);
  const Status filled = FillFromGetRow(env, result, payload, row, &made);
  // Only a row that was delivered, and that came with a payload, shapes the next guess; a failed
  // one leaves the remembered sizes alone.
  if (filled.ok() && payload != nullptr) Remember(row);
  return filled;
}

VornJniScan::VornJniScan(jobject scan, std::unique_ptr<FilterMsg> filter,
                         JavaRowConstraint constraint)
    : scan_(scan), filter_(std::move(filter)), constraint_(std::move(constraint)) {
  // The two row keys are copied now, while the flags are read from the Java object on demand, so
  // `scan` must stay valid as long as the adapter is in use.
  JNIEnv* env = GetJniEnv();
  const FieldClass::Bound bound = kScan.Bind(env, scan_);
  start_ = jniGetKey(env, bound, kScanStartRow);
  stop_ = jniGetKey(env, bound, kScanStopRow);
}

VornJniScan::~VornJniScan() = default;

JavaRowConstraint VornJniScan::ReadConstraint(JNIEnv* env, jobject scan, bool isJson) {
  const LocalRef constraint(env, GetObject(env, scan, kScanRowConstraint));
  return ReadRowConstraint(env, constraint.get(), isJson);
}

ApiCommonRowConstraint* VornJniScan::getRowConstraint() {
  // Null tells the caller that the scan has no constraint; otherwise each call makes a new object.
  if (!constraint_.present) return nullptr;
  return new VornJniRowConstraint(constraint_, true);
}

// Both flags are read afresh on the calling thread, without a hop off a fiber, so they are to be
// asked for on a thread that may enter the JVM.
bool VornJniScan::getShouldFlush() { return GetBool(GetJniEnv(), scan_, kScanShouldFlush); }
bool VornJniScan::getShouldDecompress() {
  return GetBool(GetJniEnv(), scan_, kScanShouldDecompress);
}

void VornJniIncrement::encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) {
  VORN_JNI_OFF_FIBER(encodeRowConstraintMsg(rc, isJson, isStream));
  JNIEnv* env = GetJniEnv();
  const LocalRef read(env, GetObject(env, increment_, kIncRowConstraint));
  VornJniRowConstraint constraint(ReadRowConstraint(env, read.get(), isJson), false);
  constraint.encodeRowConstraintMsg(rc, isJson, true);
  // The encoding sets this field only for a document table and sets nothing for a null constraint;
  // here it is written in every case.
  rc->set_readallcfs(false);
}

void VornJniIncrement::encodeIncDeltas(IncrementRequest* request) {
  VORN_JNI_OFF_FIBER(encodeIncDeltas(request));
  JNIEnv* env = GetJniEnv();
  const LocalRef deltas(env, static_cast<jlongArray>(GetObject(env, increment_, kIncDeltas)));
  // Remembered for processResponse, which sizes its array by it and expects one cell for each
  // delta. Null deltas count as none.
  columns_ = deltas ? env->GetArrayLength(deltas.get()) : 0;
  std::vector<jlong> values(static_cast<size_t>(columns_));
  if (columns_ > 0) env->GetLongArrayRegion(deltas.get(), 0, columns_, values.data());
  for (const jlong delta : values) request->add_deltas(delta);
}

std::string_view VornJniIncrement::getKey() {
  VORN_JNI_OFF_FIBER(getKey());
  // Read once and kept; the view returned points into key_ and lasts as long as the adapter does.
  if (!key_) {
    JNIEnv* env = GetJniEnv();
    key_ = jniGetKey(env, kInc.Bind(env, increment_), kIncKey);
  }
  return *key_;
}

Status VornJniIncrement::processResponse(IncrementResponse* response) {
  VORN_JNI_OFF_FIBER(processResponse(response));
  // Checked before anything is written, so a reply that does not match leaves the Java object as
  // it was. An increment without deltas is refused here too, whatever the reply holds.
  if (response == nullptr || columns_ == 0 || response->cells_size() != columns_) {
    VORN_ERROR(JniCommon, "Increment reply has %lld cells for %lld deltas",
               response != nullptr ? response->cells_size() : 0, columns_);
    return Status(EINVAL);
  }
  JNIEnv* env = GetJniEnv();
  const LocalRef values(env, env->NewLongArray(columns_));
  if (!values) {
    env->ExceptionClear();
    return Status(ENOMEM);
  }
  Status result;
  std::vector<jlong> newValues(static_cast<size_t>(columns_));
  for (int i = 0; i < columns_; ++i) {
    const IncrementResponse::Cell& cell = response->cells(i);
    if (cell.status() != 0) {
      VORN_ERROR(JniCommon, "Error in increment operation for cell %lld", i);
      // The loop goes on after a failed cell, so Java gets the new values of all cells, and the
      // last failure is what is returned. Cell statuses 0, 5, 0, 7 give 7.
      result = Status(cell.status());
    }
    newValues[static_cast<size_t>(i)] = cell.newvalue();
  }
  env->SetLongArrayRegion(values.get(), 0, columns_, newValues.data());
  kIncNewValues.Set(env, increment_, static_cast<jobject>(values.get()));
  kIncTimestamp.Set(env, increment_, static_cast<jlong>(response->timestamp()));
  return result;
}

void VornJniUpdateAndGet::setStatus(int status) {
  VORN_JNI_OFF_FIBER(setStatus(status));
  kUpdStatus.Set(GetJniEnv(), result_, static_cast<jint>(status));
}

void VornJniUpdateAndGet::setConditionSuccess(bool success) {
  VORN_JNI_OFF_FIBER(setConditionSuccess(success));
  kUpdConditionSuccess.Set(GetJniEnv(), result_, success);
}

void VornJniUpdateAndGet::processResponse(UpdateAndGetResponse* response, int status) {
  VORN_JNI_OFF_FIBER(processResponse(response, status));
  // Without a reply the counts in the Java object keep their values.
  if (response == nullptr) return;
  jint succeeded = 0;
  jint failed = 0;
  for (const UpdateAndGetResponse::Row& row : response->rows()) {
    // A row succeeds only if its condition held and its update went through. Rows with statuses
    // (0, 0), (0, 5) and (3, 0) give 1 succeeded and 2 failed, so the two counts add up to the
    // rows of the reply.
    if (row.conditionstatus() == 0 && row.updatestatus() == 0) {
      ++succeeded;
    } else {
      ++failed;
    }
  }
  JNIEnv* env = GetJniEnv();
  kUpdNumSuccess.Set(env, result_, succeeded);
  kUpdNumFailed.Set(env, result_, failed);
}

}  // namespace vorn::fs::jni
