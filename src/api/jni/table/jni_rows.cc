#include "api/jni/table/jni_rows.h"

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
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
constinit Field kRcFamilies("families", "[I");
constinit Field kRcColumnsPerFamily("columnsPerFamily", "[I");
constinit Field kRcColumns("columns", "[[B");
constinit Field kRcNumFamilies("numFamilies", "I");
constinit Field kRcNumColumns("numColumns", "I");
constinit Field kRcMinStamp("minStamp", "J");
constinit Field kRcMaxStamp("maxStamp", "J");
constinit Field kRcMaxVersions("maxVersions", "I");
constinit Field kRcGetDeletes("getDeletes", "Z");
constinit Field kRcIdOnly("idOnlyProjection", "Z");
constinit Field kRcReadAllCfs("readAllCfs", "Z");
constinit Field kRcOrdinals("componentsOrdinalProjected", "[I");
constinit Field kRcNumOrdinals("numComponentsOrdinalProjected", "I");
constinit Field kRcReadAllComponents("readAllComponents", "Z");

// The get object.
constinit Field kGetRowConstraint("rowConstraint", "Lcom/vorn/fs/jni/VornRowConstraint;");
constinit Field kGetResult("result", "Lcom/vorn/fs/jni/VornResult;");
constinit Field kGetArenaAddr("arenaAddr", "J");
constinit Field kGetFilter("filter", "[B");
constinit Field kGetIsEncodedResult("isEncodedResult", "Z");

// VornResult.
constinit Field kResBufBytes("bufBytes", "[B");
constinit Field kResBufSize("bufSize", "I");
constinit Field kResKeyLength("keyLength", "I");
constinit Field kResFamilyOffsets("familyOffsets", "[I");
constinit Field kResCfIds("cfIds", "[I");
constinit Field kResIsDelete("isDelete", "Z");

// The scan object.
constinit Field kScanRowConstraint("rowConstraint", "Lcom/vorn/fs/jni/VornRowConstraint;");
constinit Field kScanStartRow("startRow", "[B");
constinit Field kScanStopRow("stopRow", "[B");
constinit Field kScanFilter("filter", "[B");
constinit Field kScanShouldFlush("shouldFlush", "Z");
constinit Field kScanShouldDecompress("shouldDecompress", "Z");

// VornIncrement.
constinit Field kIncRowConstraint("rowConstraint", "Lcom/vorn/fs/jni/VornRowConstraint;");
constinit Field kIncKey("key", "[B");
constinit Field kIncDeltas("deltas", "[J");
constinit Field kIncNewValues("newValues", "[J");
constinit Field kIncTimestamp("timestamp", "J");

// The update outcome.
constinit Field kUpdStatus("status", "I");
constinit Field kUpdNumSuccess("numSuccess", "I");
constinit Field kUpdNumFailed("numFailed", "I");
constinit Field kUpdConditionSuccess("conditionSuccess", "Z");

constexpr int64_t kNoMinStamp = INT64_MIN + 1;

// The field paths of one family of a document table, sorted, each path below one already taken
// left out.
std::vector<std::string> CoveringPaths(std::vector<std::string> paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    const Result<int> order = JsonFieldNameComparator::Compare(a, b);
    return order.ok() ? *order < 0 : a < b;
  });
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    if (!kept.empty()) {
      const auto covered = JsonFieldNameComparator::CanIncludeField(path, kept.back());
      if (covered.ok() && covered->included) continue;
    }
    kept.push_back(std::move(path));
  }
  return kept;
}

// Sets the Java int arrays of a result, or ENOMEM.
Status SetFamilyArrays(JNIEnv* env, jobject result, const std::vector<jint>& ids,
                       const std::vector<jint>& offsets) {
  const LocalRef idArray(env, env->NewIntArray(static_cast<jsize>(ids.size())));
  const LocalRef offsetArray(env, env->NewIntArray(static_cast<jsize>(offsets.size())));
  if (!idArray || !offsetArray) {
    env->ExceptionClear();
    return Status(ENOMEM);
  }
  env->SetIntArrayRegion(idArray.get(), 0, static_cast<jsize>(ids.size()), ids.data());
  env->SetIntArrayRegion(offsetArray.get(), 0, static_cast<jsize>(offsets.size()), offsets.data());
  kResCfIds.Set(env, result, static_cast<jobject>(idArray.get()));
  kResFamilyOffsets.Set(env, result, static_cast<jobject>(offsetArray.get()));
  return Status::Ok();
}

Status SetBytes(JNIEnv* env, jobject result, const char* data, size_t size) {
  const LocalRef bytes(env, env->NewByteArray(static_cast<jsize>(size)));
  if (!bytes) {
    env->ExceptionClear();
    return Status(ENOMEM);
  }
  env->SetByteArrayRegion(bytes.get(), 0, static_cast<jsize>(size),
                          reinterpret_cast<const jbyte*>(data));
  kResBufBytes.Set(env, result, static_cast<jobject>(bytes.get()));
  kResBufSize.Set(env, result, static_cast<jint>(size));
  return Status::Ok();
}

}  // namespace

VornJniRowConstraint::~VornJniRowConstraint() {
  if (constraint_ == nullptr) return;
  const auto drop = [this] {
    if (JNIEnv* env = GetJniEnv()) env->DeleteLocalRef(constraint_);
  };
  if (OnFiber()) {
    RunBlocking(drop);
  } else {
    drop();
  }
}

bool VornJniRowConstraint::Check(JNIEnv* env, jobject constraint) {
  if (constraint == nullptr) return true;
  const jint families = GetInt(env, constraint, kRcNumFamilies);
  const jint columns = GetInt(env, constraint, kRcNumColumns);
  if (families < 0 || columns < 0) return false;
  if (families == 0) return true;
  const std::vector<int32_t> ids =
      GetInts(env, constraint, kRcFamilies).value_or(std::vector<int32_t>{});
  const std::vector<int32_t> perFamily =
      GetInts(env, constraint, kRcColumnsPerFamily).value_or(std::vector<int32_t>{});
  if (static_cast<size_t>(families) > ids.size() ||
      static_cast<size_t>(families) > perFamily.size()) {
    return false;
  }
  int64_t sum = 0;
  for (jint f = 0; f < families; ++f) {
    if (perFamily[f] < 0) return false;
    sum += perFamily[f];
  }
  const LocalRef names(env, static_cast<jobjectArray>(GetObject(env, constraint, kRcColumns)));
  const jsize length = names ? env->GetArrayLength(names.get()) : 0;
  return sum <= columns && columns <= length;
}

void VornJniRowConstraint::encodeRowConstraintMsg(RowConstraint* rc, bool isJson,
                                                  bool noReadAllCfs) {
  VORN_JNI_OFF_FIBER(encodeRowConstraintMsg(rc, isJson, noReadAllCfs));
  JNIEnv* env = GetJniEnv();
  jobject c = constraint_;
  if (c == nullptr) return;
  if (sendVersions_) rc->set_maxversions(GetInt(env, c, kRcMaxVersions));
  if (const jlong min = GetLong(env, c, kRcMinStamp); min != kNoMinStamp) rc->set_minstamp(min);
  if (const jlong max = GetLong(env, c, kRcMaxStamp); max != INT64_MAX) rc->set_maxstamp(max);
  if (GetBool(env, c, kRcGetDeletes)) rc->set_getdeletes(true);
  if (isJson) {
    rc->set_idonlyprojection(GetBool(env, c, kRcIdOnly));
    rc->set_readallcfs(noReadAllCfs ? false : GetBool(env, c, kRcReadAllCfs));
    const jint ordinals = GetInt(env, c, kRcNumOrdinals);
    if (ordinals > 0) {
      const std::vector<int32_t> values =
          GetInts(env, c, kRcOrdinals).value_or(std::vector<int32_t>{});
      for (size_t i = 0; i < values.size() && i < static_cast<size_t>(ordinals); ++i) {
        rc->add_componentsordinalprojected(static_cast<uint32_t>(values[i]));
      }
    }
    rc->set_readallcomponents(GetBool(env, c, kRcReadAllComponents));
  }
  if (GetInt(env, c, kRcNumFamilies) == 0 || !Check(env, c)) return;
  const jint families = GetInt(env, c, kRcNumFamilies);
  const std::vector<int32_t> ids = *GetInts(env, c, kRcFamilies);
  const std::vector<int32_t> perFamily = *GetInts(env, c, kRcColumnsPerFamily);
  const LocalRef names(env, static_cast<jobjectArray>(GetObject(env, c, kRcColumns)));
  jsize next = 0;
  for (jint f = 0; f < families; ++f) {
    Qualifier* q = rc->add_qualifiers();
    q->set_cfid(ids[f]);
    std::vector<std::string> columns;
    for (jint i = 0; i < perFamily[f]; ++i, ++next) {
      const LocalRef name(env,
                          static_cast<jbyteArray>(env->GetObjectArrayElement(names.get(), next)));
      std::string bytes(name ? static_cast<size_t>(env->GetArrayLength(name.get())) : 0, '\0');
      if (name) {
        env->GetByteArrayRegion(name.get(), 0, static_cast<jsize>(bytes.size()),
                                reinterpret_cast<jbyte*>(bytes.data()));
      }
      columns.push_back(std::move(bytes));
    }
    if (isJson) columns = CoveringPaths(std::move(columns));
    for (std::string& column : columns) q->add_columns(std::move(column));
  }
}

std::string jniGetKey(JNIEnv* env, jobject object, Field& field) {
  return GetBytes(env, object, field).value_or("");
}

ReadFilter jniGetFilterMsg(JNIEnv* env, jobject object, bool scan) {
  ReadFilter read;
  std::optional<std::string> bytes = GetBytes(env, object, scan ? kScanFilter : kGetFilter);
  if (!bytes || bytes->empty()) return read;
  VORN_DEBUG(JniCommon, "Using filter");
  read.filter = std::make_unique<FilterMsg>();
  if (!read.filter->ParseFromString(*bytes)) {
    VORN_ERROR(JniCommon, "Failed to parse filter object");
    read.ok = false;
    read.filter.reset();
  }
  return read;
}

Status VornJniResult::FillFromGetRow(JNIEnv* env, jobject result, const iovec* payload,
                                     const GetResponse_Row& row) {
  std::vector<jint> ids;
  std::vector<jint> offsets;
  uint64_t total = 0;
  for (const FamilyValueIndex& family : row.families()) {
    offsets.push_back(static_cast<jint>(total));
    ids.push_back(family.cfid());
    total += family.cflen();
  }
  const char* data = nullptr;
  if (total != 0) {
    if (payload == nullptr || row.offset() > payload->iov_len ||
        total > payload->iov_len - row.offset()) {
      return Status(EINVAL);
    }
    data = static_cast<const char*>(payload->iov_base) + row.offset();
  }
  VORN_TRY(SetFamilyArrays(env, result, ids, offsets));
  return SetBytes(env, result, data, total);
}

Status VornJniResult::parseScannedRow(ScannedRow& row, ParsedRow& scratch, bool isJson) {
  VORN_JNI_OFF_FIBER(parseScannedRow(row, scratch, isJson));
  JNIEnv* env = GetJniEnv();
  const LocalRef result(env, env->GetObjectArrayElement(results_, index_));
  if (!result) return Status(EINVAL);
  VORN_TRY(SetBytes(env, result.get(), row.bytes, row.key_len + row.value_len));
  kResKeyLength.Set(env, result.get(), static_cast<jint>(row.key_len));
  std::vector<jint> ids(static_cast<size_t>(row.num_families));
  std::vector<jint> offsets(ids.size());
  uint64_t offset = row.key_len;
  for (int i = 0; i < row.num_families; ++i) {
    ids[i] = row.family_ids[i];
    offsets[i] = static_cast<jint>(offset);
    offset += static_cast<uint64_t>(row.family_lens[i]);
  }
  return SetFamilyArrays(env, result.get(), ids, offsets);
}

Status VornJniResult::extractResult(const char* bytes, const CompressedRow* rec) {
  VORN_JNI_OFF_FIBER(extractResult(bytes, rec));
  JNIEnv* env = GetJniEnv();
  const LocalRef result(env, env->GetObjectArrayElement(results_, index_));
  if (!result || rec == nullptr) return Status(EINVAL);
  kResKeyLength.Set(env, result.get(), static_cast<jint>(rec->keylen()));
  if (rec->isdelete()) {
    kResIsDelete.Set(env, result.get(), true);
    return SetBytes(env, result.get(), bytes, rec->keylen());
  }
  std::vector<jint> ids;
  std::vector<jint> offsets;
  uint64_t total = rec->keylen();
  for (const FamilyValueIndex& family : rec->cfindex()) {
    offsets.push_back(static_cast<jint>(total));
    ids.push_back(family.cfid());
    total += family.cflen();
  }
  if (!SetFamilyArrays(env, result.get(), ids, offsets).ok()) return Status(-1);
  return SetBytes(env, result.get(), bytes, total);
}

VornJniGet::VornJniGet(jobjectArray gets, jsize index, std::string key,
                       std::unique_ptr<FilterMsg> filter)
    : gets_(gets), index_(index), key_(std::move(key)), filter_(std::move(filter)) {}

VornJniGet::~VornJniGet() = default;

uint64_t VornJniGet::getAllocator() {
  VORN_JNI_OFF_FIBER(getAllocator());
  JNIEnv* env = GetJniEnv();
  const LocalRef get(env, env->GetObjectArrayElement(gets_, index_));
  return get ? static_cast<uint64_t>(GetLong(env, get.get(), kGetArenaAddr)) : 0;
}

void VornJniGet::setAllocator(uint64_t arenas) {
  VORN_JNI_OFF_FIBER(setAllocator(arenas));
  JNIEnv* env = GetJniEnv();
  const LocalRef get(env, env->GetObjectArrayElement(gets_, index_));
  if (get) kGetArenaAddr.Set(env, get.get(), static_cast<jlong>(arenas));
}

ApiCommonRowConstraint* VornJniGet::getRowConstraint() {
  VORN_JNI_OFF_FIBER(getRowConstraint());
  JNIEnv* env = GetJniEnv();
  const LocalRef get(env, env->GetObjectArrayElement(gets_, index_));
  jobject constraint = get ? GetObject(env, get.get(), kGetRowConstraint) : nullptr;
  return new VornJniRowConstraint(constraint, true);
}

void VornJniGet::releaseRowConstraint(ApiCommonRowConstraint* rc) { delete rc; }

Status VornJniGet::setResult(const iovec* payload, const GetResponse_Row& row, bool isJson,
                             uint64_t schemaVersion, Arena* arena) {
  VORN_JNI_OFF_FIBER(setResult(payload, row, isJson, schemaVersion, arena));
  JNIEnv* env = GetJniEnv();
  const LocalRef get(env, env->GetObjectArrayElement(gets_, index_));
  if (!get) return Status(EINVAL);
  const LocalRef result(env, GetObject(env, get.get(), kGetResult));
  if (!result) return Status(EINVAL);
  if (GetBool(env, get.get(), kGetIsEncodedResult) && !isJson) {
    VORN_ERROR(JniCommon, "Byte buffer cannot be encoded in Java layer for binary tables.");
    return Status(EINVAL);
  }
  return VornJniResult::FillFromGetRow(env, result.get(), payload, row);
}

VornJniScan::VornJniScan(jobject scan, std::unique_ptr<FilterMsg> filter)
    : scan_(scan), filter_(std::move(filter)) {
  JNIEnv* env = GetJniEnv();
  start_ = jniGetKey(env, scan_, kScanStartRow);
  stop_ = jniGetKey(env, scan_, kScanStopRow);
}

VornJniScan::~VornJniScan() = default;

ApiCommonRowConstraint* VornJniScan::getRowConstraint() {
  VORN_JNI_OFF_FIBER(getRowConstraint());
  JNIEnv* env = GetJniEnv();
  jobject constraint = GetObject(env, scan_, kScanRowConstraint);
  if (constraint == nullptr) return nullptr;
  return new VornJniRowConstraint(constraint, true);
}

bool VornJniScan::getShouldFlush() { return GetBool(GetJniEnv(), scan_, kScanShouldFlush); }
bool VornJniScan::getShouldDecompress() {
  return GetBool(GetJniEnv(), scan_, kScanShouldDecompress);
}

void VornJniIncrement::encodeRowConstraintMsg(RowConstraint* rc, bool isJson, bool isStream) {
  VORN_JNI_OFF_FIBER(encodeRowConstraintMsg(rc, isJson, isStream));
  JNIEnv* env = GetJniEnv();
  VornJniRowConstraint constraint(GetObject(env, increment_, kIncRowConstraint), false);
  constraint.encodeRowConstraintMsg(rc, isJson, true);
  rc->set_readallcfs(false);
}

void VornJniIncrement::encodeIncDeltas(IncrementRequest* request) {
  VORN_JNI_OFF_FIBER(encodeIncDeltas(request));
  JNIEnv* env = GetJniEnv();
  const LocalRef deltas(env, static_cast<jlongArray>(GetObject(env, increment_, kIncDeltas)));
  columns_ = deltas ? env->GetArrayLength(deltas.get()) : 0;
  std::vector<jlong> values(static_cast<size_t>(columns_));
  if (columns_ > 0) env->GetLongArrayRegion(deltas.get(), 0, columns_, values.data());
  for (const jlong delta : values) request->add_deltas(delta);
}

std::string_view VornJniIncrement::getKey() {
  VORN_JNI_OFF_FIBER(getKey());
  if (!key_) key_ = jniGetKey(GetJniEnv(), increment_, kIncKey);
  return *key_;
}

Status VornJniIncrement::processResponse(IncrementResponse* response) {
  VORN_JNI_OFF_FIBER(processResponse(response));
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
  if (response == nullptr) return;
  jint succeeded = 0;
  jint failed = 0;
  for (const UpdateAndGetResponse::Row& row : response->rows()) {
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
