/*
 * Turns Java put objects and their cells into encoded rows, and carries statuses and results back
 * into them. For a row of cells, Check copies the key, the families and the cells out of the JVM,
 * and encodeRow later encodes those copies through EncodeCell, which cells still read from Java
 * reach through readKeyValue. JSON rows, and rows without copies, are read from the Java object
 * when they are encoded. Calls into the JVM are kept off fibers. acquireGlobalReference lets a put
 * outlive its native call, callBack reports its status, and releaseInternalReference gives the
 * Java object up.
 */
#include "api/jni/table/jni_put.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <utility>

#include "api/jni/support/java_vm.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/buffer_view.h"
#include "api/jni/table/java_fields.h"
#include "api/jni/table/off_fiber.h"
#include "base/clock.h"
#include "base/trace.h"
#include "client/process_settings.h"
#include "proto/dbserver.pb.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/core/family_delete.h"
#include "table/put/row_pages.h"

namespace vorn::fs::jni {
namespace {

// VornPut.
constinit FieldClass kPut;
// The JNI type is part of a field's lookup, so both name and type have to match the Java
// declaration. Change them together with the Java class.
constinit Field kKey(kPut, "key", "[B");
constinit Field kType(kPut, "type", "B");
constinit Field kNumFamilies(kPut, "numFamilies", "I");
constinit Field kFamilies(kPut, "families", "[I");
constinit Field kCellsPerFamily(kPut, "cellsPerFamily", "[I");
constinit Field kNumCells(kPut, "numCells", "I");
constinit Field kKeyvals(kPut, "keyvals", "[Lcom/vorn/fs/jni/VornKeyValue;");
constinit Field kRowTotalBytes(kPut, "rowTotalBytes", "J");
constinit Field kRowTimeStamp(kPut, "rowTimeStamp", "J");
constinit Field kStatus(kPut, "status", "I");
constinit Field kNext(kPut, "next", "Lcom/vorn/fs/jni/VornPut;");
constinit Field kTableUuid(kPut, "tableUuid", "[B");
constinit Field kEncBuffers(kPut, "encBuffers", "[Ljava/nio/ByteBuffer;");
constinit Field kEncPositions(kPut, "encPositions", "[I");
constinit Field kEncLimits(kPut, "encLimits", "[I");

// VornKeyValue.
constinit FieldClass kKv;
constinit Field kTimestamp(kKv, "timestamp", "J");
constinit Field kFirstCell(kKv, "firstCell", "Z");
constinit Field kLastCell(kKv, "lastCell", "Z");
constinit Field kDeleteColumn(kKv, "deleteColumn", "Z");
constinit Field kSerialized(kKv, "serializedKeyValue", "[B");
constinit Field kColumnOff(kKv, "columnOff", "I");
constinit Field kColumnLen(kKv, "columnLen", "I");
constinit Field kValueOff(kKv, "valueOff", "I");
constinit Field kValueLen(kKv, "valueLen", "I");
constinit Field kQualifier(kKv, "qualifier", "[B");
constinit Field kValue(kKv, "value", "[B");

// Room for what one cell or one family document takes at a time.
constexpr jint kFrameRefs = 16;

// Every encoder failure becomes EINVAL, and the encoder's own code does not reach the caller. The
// encode functions therefore log it before they convert it.
Status Encoded(int code) { return code == 0 ? Status::Ok() : Status(EINVAL); }

// Codes 1, 24 and 28 name their cells by qualifier and value; the others by regions.
bool IsAsyncFormat(uint8_t kind) { return kind == 1 || kind == 24 || kind == 28; }

// A version of a column and its value, the column written first on its first version.
int PutVersion(RowColEncoder& enc, std::string_view column, std::string_view value,
               int64_t timestamp, bool firstCell, bool lastCell) {
  // Two versions of one column are written as column, value, value: the first has firstCell set,
  // the second skips the column and passes lastCell as true. Each step runs only while code is 0,
  // so the first failure is the one returned.
  int code = firstCell ? enc.PutColumn(column) : 0;
  if (code == 0) code = enc.PutValue(timestamp, lastCell);
  if (code == 0) code = enc.PutBinary(value);
  return code;
}

// A delete of the column's versions up to `timestamp`, or of that version alone.
int DeleteColumn(RowColEncoder& enc, std::string_view column, int64_t timestamp, bool exact) {
  // The delete is the only entry written for its column, hence the fixed true for the last
  // version, where PutVersion passes the cell's own flag.
  int code = enc.PutColumn(column);
  if (code == 0) code = enc.PutValue(timestamp, true);
  if (code == 0) code = exact ? enc.PutDeleteExact() : enc.PutDelete();
  return code;
}

// Appends a region of a byte array of `size` bytes to `bytes`, or EINVAL when it does not lie
// inside.
Status AppendRegion(JNIEnv* env, jbyteArray array, jsize size, jint offset, jint length,
                    CopiedBytes* bytes, size_t* at) {
  // A negative length is refused here, before the cast to size_t below could turn it into a huge
  // request.
  if (!InsideArray(size, offset, length)) return Status(EINVAL);
  *at = bytes->size();
  // Growing may move all the bytes to new room. That is why callers get an offset and not a
  // pointer: a pointer from an earlier append could be left aimed at the old room.
  char* room = bytes->extend(static_cast<size_t>(length));
  if (length != 0) env->GetByteArrayRegion(array, offset, length, reinterpret_cast<jbyte*>(room));
  return Status::Ok();
}

// Appends the bytes of a byte-array field to `bytes`, none for a null array; their length.
template <typename Object>
size_t AppendBytes(JNIEnv* env, const Object& object, Field& field, CopiedBytes* bytes,
                   size_t* at) {
  *at = bytes->size();
  const LocalRef array(env, static_cast<jbyteArray>(GetObject(env, object, field)));
  if (!array) return 0;
  const jsize length = env->GetArrayLength(array.get());
  (void)AppendRegion(env, array.get(), length, 0, length, bytes, at);  // the whole array fits
  return static_cast<size_t>(length);
}

// The elements of an int-array field into `out`, which stays empty for a null array.
template <size_t kInline>
void ReadInts(JNIEnv* env, const FieldClass::Bound& object, Field& field,
              InlineList<int32_t, kInline>* out) {
  // The list may still hold the numbers of an earlier read, and the return for a null array must
  // not leave them there.
  out->resize(0);
  const LocalRef array(env, static_cast<jintArray>(GetObject(env, object, field)));
  if (!array) return;
  const jsize length = env->GetArrayLength(array.get());
  out->resize(static_cast<size_t>(length));
  if (length != 0) env->GetIntArrayRegion(array.get(), 0, length, out->data());
}

// The memory of puts, used again. A put is made on a native's thread and mostly destroyed on a
// table's queue thread after its flush, so that the allocator's own lists would be taken from on
// one thread and given to on another, under its lock, for every row. Here the memory that puts give
// back waits on a shared list, which a thread that makes puts takes over whole once its own list
// runs dry: the maker takes the lock once for many puts.
class PutMemory {
 public:
  // Tries the thread's own list, then the shared one, then the allocator. Only blocks of exactly a
  // VornJniPut's size are reused, so a larger derived class goes straight to the allocator. Give
  // has to apply the same size test, or a block of the wrong size could be handed out for a put.
  static void* Take(size_t size) {
    if (size != sizeof(VornJniPut)) return ::operator new(size);
    Own& own = Mine();
    if (own.head == nullptr) {
      Shared& shared = Common();
      const std::lock_guard lock(shared.mutex);
      // The whole chain changes hands, so the count falls to 0 with it. With 300 blocks waiting,
      // this one lock serves the present allocation and the thread's next 299.
      own.head = std::exchange(shared.head, nullptr);
      shared.count = 0;
    }
    if (own.head == nullptr) return ::operator new(size);
    // The link is read while the arguments are evaluated, before head is overwritten. Afterwards
    // the block is no longer on any list, and the new put may be built over its link.
    return std::exchange(own.head, own.head->next);
  }

  static void Give(void* memory, size_t size) {
    if (size != sizeof(VornJniPut)) return ::operator delete(memory);
    {
      Shared& shared = Common();
      const std::lock_guard lock(shared.mutex);
      // The bound covers the shared list alone, not what threads have already taken over. If 1500
      // puts are given back before any thread takes the list, 1024 blocks wait here and the other
      // 476 go to the allocator.
      if (shared.count < kMostShared) {
        // The link lies in the memory of the put itself, whose destructor has finished by now, so
        // keeping a block needs no allocation of its own.
        shared.head = new (memory) Block{shared.head};
        ++shared.count;
        return;
      }
    }
    ::operator delete(memory);
  }

 private:
  struct Block {
    Block* next;
  };
  // What a thread took and has not used yet; given back to the allocator when the thread ends.
  struct Own {
    Own() = default;
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;
    ~Own() {
      while (head != nullptr) ::operator delete(std::exchange(head, head->next));
    }
    Block* head = nullptr;
  };
  struct Shared {
    std::mutex mutex;
    Block* head = nullptr;  // Guarded by mutex.
    size_t count = 0;       // Guarded by mutex.
  };

  // The most puts' memory that waits on the shared list, and so the most that a thread takes over
  // at once; past it memory goes back to the allocator.
  static constexpr size_t kMostShared = 1024;

  static Own& Mine() {
    thread_local Own own;
    return own;
  }
  // Made on first use and never destroyed: puts may still go after the process has begun to exit.
  static Shared& Common() {
    static Shared* const shared = new Shared;
    return *shared;
  }
};

}  // namespace

void* VornJniPut::operator new(size_t size) { return PutMemory::Take(size); }

// The size decides whether the block joins the list, so it has to be the one that operator new was
// given. Deletion through a pointer to a base class passes the right size only with a virtual
// destructor.
void VornJniPut::operator delete(void* block, size_t size) { PutMemory::Give(block, size); }

VornJniKeyValue::~VornJniKeyValue() {
  // Deleting a reference enters the JVM, which a fiber must not do itself. The lambda works on
  // this object, which has to stay alive until the lambda has run.
  if (OnFiber()) {
    RunBlocking([this] { DropCell(); });
  } else {
    DropCell();
  }
}

void VornJniKeyValue::DropCell() {
  if (JNIEnv* env = GetJniEnv(); env != nullptr && cell_ != nullptr) env->DeleteLocalRef(cell_);
}

// Gives the cell a new Java array instead of writing into the old one, so the new value may have
// another length. When the array cannot be made, the pending Java exception is cleared and the
// cell keeps its former value.
void VornJniKeyValue::updateValue(const std::string& value) {
  VORN_JNI_OFF_FIBER(updateValue(value));
  JNIEnv* env = GetJniEnv();
  const LocalRef array(env, env->NewByteArray(static_cast<jsize>(value.size())));
  if (!array) {
    env->ExceptionClear();
    return;
  }
  env->SetByteArrayRegion(array.get(), 0, static_cast<jsize>(value.size()),
                          reinterpret_cast<const jbyte*>(value.data()));
  kValue.Set(env, Bound(), static_cast<jobject>(array.get()));
}

// In the async form the qualifier and the value are arrays of their own, and a null one counts as
// empty. Otherwise both are regions of serializedKeyValue, which must be there: columnOff 20 with
// columnLen 5 takes bytes 20 to 24, and a region that reaches past the array is EINVAL. Without
// withValue the value's place and length are left as they were.
Status VornJniKeyValue::ReadColumnAndValue(JNIEnv* env, bool async, bool withValue,
                                           CopiedBytes* bytes, CellPlaces* places) {
  if (async) {
    places->columnLength = AppendBytes(env, Bound(), kQualifier, bytes, &places->columnAt);
    if (withValue) places->valueLength = AppendBytes(env, Bound(), kValue, bytes, &places->valueAt);
    return Status::Ok();
  }
  const LocalRef serialized(env, static_cast<jbyteArray>(GetObject(env, Bound(), kSerialized)));
  if (!serialized) return Status(EINVAL);
  const jsize size = env->GetArrayLength(serialized.get());
  const jint columnLength = GetInt(env, Bound(), kColumnLen);
  VORN_TRY(AppendRegion(env, serialized.get(), size, GetInt(env, Bound(), kColumnOff), columnLength,
                        bytes, &places->columnAt));
  places->columnLength = static_cast<size_t>(columnLength);
  if (!withValue) return Status::Ok();
  const jint valueLength = GetInt(env, Bound(), kValueLen);
  VORN_TRY(AppendRegion(env, serialized.get(), size, GetInt(env, Bound(), kValueOff), valueLength,
                        bytes, &places->valueAt));
  places->valueLength = static_cast<size_t>(valueLength);
  return Status::Ok();
}

Status VornJniKeyValue::readKeyValue(Qualifier* q, AppendRequest* req) {
  VORN_JNI_OFF_FIBER(readKeyValue(q, req));
  JNIEnv* env = GetJniEnv();
  CopiedBytes bytes;
  CellPlaces places;
  // An append names its cells in either form: serializedKeyValue when it is set.
  const bool async = !LocalRef(env, GetObject(env, Bound(), kSerialized));
  VORN_TRY(ReadColumnAndValue(env, async, true, &bytes, &places));
  CellCopy cell;
  // Pin makes views of the offsets, so it has to follow the last append. The strings below are
  // copies because bytes ends with this call.
  places.Pin(bytes, &cell);
  // Columns go to the family's qualifier and values to the request as a whole, one each per cell
  // and in cell order. processResponse relies on that order when it matches new values to cells by
  // position.
  q->add_columns(std::string(cell.column));
  req->add_values(std::string(cell.value));
  return Status::Ok();
}

// Fills in all of the cell but its column and value. Those stay offsets in places until the caller
// pins them, which it may do only when nothing more will be appended to bytes.
Status VornJniKeyValue::Read(JNIEnv* env, uint8_t kind, CellCopy* out, CopiedBytes* bytes,
                             CellPlaces* places) {
  const bool async = IsAsyncFormat(kind);
  // The other codes that the encoders accept (20, 24, 25 and 28) are deletes and encode no value,
  // so none is copied for them.
  const bool withValue = kind == 0 || kind == 1 || kind == 2;
  VORN_TRY(ReadColumnAndValue(env, async, withValue, bytes, places));
  out->timestamp = GetLong(env, Bound(), kTimestamp);
  out->firstCell = GetBool(env, Bound(), kFirstCell);
  out->lastCell = GetBool(env, Bound(), kLastCell);
  // The async form tells an exact delete by its code, 28, so the flag is not read there.
  out->deleteColumn = !async && GetBool(env, Bound(), kDeleteColumn);
  return Status::Ok();
}

Status VornJniKeyValue::readKeyValue(int index, RowColEncoder* enc, DBTimeRange* range,
                                     uint8_t kind) {
  VORN_JNI_OFF_FIBER(readKeyValue(index, enc, range, kind));
  CellCopy cell;
  CopiedBytes bytes;
  CellPlaces places;
  VORN_TRY(Read(GetJniEnv(), kind, &cell, &bytes, &places));
  places.Pin(bytes, &cell);
  return EncodeCell(index, enc, range, kind, cell);
}

// Needs nothing from the JVM, so a copied row can be encoded on a fiber. The index serves the
// debug log only.
Status EncodeCell(int index, RowColEncoder* enc, DBTimeRange* range, uint8_t kind,
                  const CellCopy& cell) {
  // With a threshold of 0 or less the clock is not read at all, which matters because this runs
  // once for each cell.
  const bool timed = slowOpsTraceThreshold.load(std::memory_order_relaxed) > 0;
  const MonoTime start = timed ? Clock::Now() : MonoTime{};
  VORN_DEBUG(JniCommon,
             "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld type=%lld", index,
             cell.firstCell, cell.lastCell, cell.timestamp, kind);
  // A cell stamped INT64_MAX stays out of the range, or it would push the maximum to the top for
  // the whole family. Cells stamped 5, INT64_MAX and 9 widen the range to take in 5 and 9. The
  // range is null when the caller gathers no times.
  if (range != nullptr && cell.timestamp != INT64_MAX) {
    range->min = std::min(range->min, cell.timestamp);
    range->max = std::max(range->max, cell.timestamp);
  }
  const Status encoded = IsAsyncFormat(kind) ? encodeAsyncHBaseFormat(enc, kind, cell)
                                             : encodeSyncHBaseFormat(enc, kind, cell);
  if (timed) {
    // Whole milliseconds: 4.9 ms counts as 4 and is not logged under a threshold of 5.
    const int64_t millis = (Clock::Now() - start) / Millis(1);
    if (millis >= slowOpsTraceThreshold.load(std::memory_order_relaxed)) {
      VORN_ERROR(JniCommon, "Encoding took %lld ms", millis);
    }
  }
  return encoded;
}

Status encodeAsyncHBaseFormat(RowColEncoder* enc, uint8_t kind, const CellCopy& cell) {
  switch (kind) {
    case 24: {
      // An empty column selects the delete that BuildRowDelete writes. With a column, the delete
      // covers its versions up to the timestamp.
      const int code = cell.column.empty() ? enc->BuildRowDelete(cell.timestamp)
                                           : DeleteColumn(*enc, cell.column, cell.timestamp, false);
      if (code != 0) VORN_ERROR(JniCommon, "Del async failed %lld", code);
      return Encoded(code);
    }
    case 28: {
      // An exact delete without a column encodes nothing and counts as done. The sync form below
      // differs: there an exact delete goes to DeleteColumn even when its column is empty.
      if (cell.column.empty()) return Status::Ok();
      const int code = DeleteColumn(*enc, cell.column, cell.timestamp, true);
      if (code != 0) VORN_ERROR(JniCommon, "Del exact async failed %lld", code);
      return Encoded(code);
    }
    case 1: {
      VORN_DEBUG(JniCommon, "Async Put qual='%s' qual='%s' ", cell.column, cell.value);
      VORN_DEBUG(JniCommon, " len=%lld vlen=%lld fCell=%lld lcell=%lld", cell.column.size(),
                 cell.value.size(), cell.firstCell, cell.lastCell);
      const int code =
          PutVersion(*enc, cell.column, cell.value, cell.timestamp, cell.firstCell, cell.lastCell);
      if (code != 0) VORN_ERROR(JniCommon, "Put KV failed %lld", code);
      return Encoded(code);
    }
    // EncodeCell sends only codes 1, 24 and 28 here, so this answers other callers.
    default:
      return Status(EINVAL);
  }
}

Status encodeSyncHBaseFormat(RowColEncoder* enc, uint8_t kind, const CellCopy& cell) {
  switch (kind) {
    case 20:
    case 25: {
      // The flag asks for the one version at the timestamp, despite its name. It is looked at
      // before the column: an empty column with the flag set is an exact delete of the empty
      // qualifier, and only without the flag does it become a BuildRowDelete.
      const bool exact = cell.deleteColumn;
      const int code = exact || !cell.column.empty()
                           ? DeleteColumn(*enc, cell.column, cell.timestamp, exact)
                           : enc->BuildRowDelete(cell.timestamp);
      if (code != 0) VORN_ERROR(JniCommon, "Delete Encoder failed%lld", code);
      return Encoded(code);
    }
    case 0:
    case 2: {
      VORN_DEBUG(JniCommon, "Putting qual='%s' val='%s'%lld", cell.column, cell.value,
                 cell.value.size());
      VORN_DEBUG(JniCommon, " len=%lld vlen=%lld fCell=%lld lcell=%lld delC=%lld",
                 cell.column.size(), cell.value.size(), cell.firstCell, cell.lastCell,
                 cell.deleteColumn);
      const int code =
          PutVersion(*enc, cell.column, cell.value, cell.timestamp, cell.firstCell, cell.lastCell);
      if (code != 0) VORN_ERROR(JniCommon, "PutRow Enc failed %lld", code);
      return Encoded(code);
    }
    default:
      return Status(EINVAL);
  }
}

// Takes over the local reference, which the destructor deletes. The caller must not delete it as
// well.
VornJniKeyValue::VornJniKeyValue(JNIEnv* env, jobject cell)
    : cell_(cell), kept_(kKv.Bind(env, cell).kept) {}

VornJniPut::VornJniPut(JNIEnv* env, jobject put) : VornJniPut(env, put, kPut.Bind(env, put).kept) {}

// The type is read through Bound(), so put_ and kept_ have to be set before it. C++ initialises
// members in the order the class declares them, whatever the order here. The type is read once,
// and a later change to the Java field goes unnoticed.
VornJniPut::VornJniPut(JNIEnv* env, jobject put, bool kept)
    : put_(put), kept_(kept), type_(static_cast<uint8_t>(GetByte(env, Bound(), kType))) {}

bool VornJniPut::AllOfTheClass(JNIEnv* env, jobjectArray puts) { return kPut.HoldsKept(env, puts); }

VornJniPut::~VornJniPut() {
  // Both go off a fiber by themselves.
  releaseAllKeyValues();
  // The callee copes with a null reference too, but only after it has left the fiber. The test
  // spares that for a put whose reference is already gone.
  if (put_ != nullptr) releaseInternalReference();
}

// The view points into uuid_, which is filled on the first call, or by Check, and then kept. A
// null array in Java is remembered as an empty string.
std::string_view VornJniPut::getTableUuid() {
  if (uuid_) return *uuid_;
  VORN_JNI_OFF_FIBER(getTableUuid());
  if (!uuid_) {
    uuid_.emplace();
    getTableUuid(&*uuid_);
  }
  return *uuid_;
}

void VornJniPut::getTableUuid(std::string* out) {
  VORN_JNI_OFF_FIBER(getTableUuid(out));
  if (std::optional<std::string> uuid = GetBytes(GetJniEnv(), Bound(), kTableUuid)) {
    *out = *std::move(uuid);
  }
}

void VornJniPut::setTimeStamp(int64_t timestamp) {
  VORN_JNI_OFF_FIBER(setTimeStamp(timestamp));
  kRowTimeStamp.Set(GetJniEnv(), Bound(), static_cast<jlong>(timestamp));
}

int64_t VornJniPut::getTimeStamp() {
  VORN_JNI_OFF_FIBER(getTimeStamp());
  return GetLong(GetJniEnv(), Bound(), kRowTimeStamp);
}

int VornJniPut::getNumCells() {
  // Once Check has filled counts_, this and the next two getters answer without the JVM, and no
  // longer see changes to the Java fields.
  if (counts_) return counts_->cells;
  VORN_JNI_OFF_FIBER(getNumCells());
  return GetInt(GetJniEnv(), Bound(), kNumCells);
}

int VornJniPut::getNumFamilies() {
  if (counts_) return counts_->families;
  VORN_JNI_OFF_FIBER(getNumFamilies());
  return GetInt(GetJniEnv(), Bound(), kNumFamilies);
}

int VornJniPut::getRowSize() {
  if (counts_) return counts_->rowSize;
  VORN_JNI_OFF_FIBER(getRowSize());
  const jlong size = GetLong(GetJniEnv(), Bound(), kRowTotalBytes);
  // The Java field is a long and the result an int, so the size is clamped: -1 becomes 0, and
  // 3000000000 becomes 2147483647.
  return size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

void VornJniPut::getKey(std::string* out) {
  if (copied_) {
    out->assign(copied_->bytes.data(), copied_->keyLength);
    return;
  }
  VORN_JNI_OFF_FIBER(getKey(out));
  *out = GetBytes(GetJniEnv(), Bound(), kKey).value_or("");
}

// The view lies in the copied row if there is one and otherwise in key_, so it lasts no longer
// than the put. A put that Check gave no copy reads its key from Java once.
std::string_view VornJniPut::getKey() {
  if (copied_) return std::string_view(copied_->bytes.data(), copied_->keyLength);
  if (key_) return *key_;
  VORN_JNI_OFF_FIBER(getKey());
  if (!key_) {
    key_.emplace();
    getKey(&*key_);
  }
  return *key_;
}

Result<VornJniPut::Families> VornJniPut::ReadFamilies(JNIEnv* env) {
  return ReadFamilies(env, GetInt(env, Bound(), kNumFamilies));
}

Result<VornJniPut::Families> VornJniPut::ReadFamilies(JNIEnv* env, jint count) {
  Families families;
  VORN_TRY(ReadFamilies(env, count, &families));
  return families;
}

Status VornJniPut::ReadFamilies(JNIEnv* env, jint count, Families* families) {
  ReadInts(env, Bound(), kFamilies, &families->ids);
  ReadInts(env, Bound(), kCellsPerFamily, &families->cells);
  // The arrays may be longer than numFamilies but not shorter. With numFamilies 2, ids 3, 5, 7 are
  // cut to 3, 5 below, so that later loops can go by the size of the lists. The negative test
  // comes first because the casts would turn a negative count into a huge one.
  if (count < 0 || static_cast<size_t>(count) > families->ids.size() ||
      static_cast<size_t>(count) > families->cells.size()) {
    VORN_ERROR(JniCommon, "numFamilies %lld is more than the put's families %lld or counts %lld",
               count, families->ids.size(), families->cells.size());
    return Status(EINVAL);
  }
  families->ids.resize(static_cast<size_t>(count));
  families->cells.resize(static_cast<size_t>(count));
  return Status::Ok();
}

// The encoded documents of a put, as one call reads them.
struct VornJniPut::EncodedBuffers {
  // Null positions or limits become empty lists, so that getEncodedBuffer refuses every index with
  // EINVAL instead of meeting a missing array.
  EncodedBuffers(JNIEnv* env, const FieldClass::Bound& put)
      : buffers(env, static_cast<jobjectArray>(GetObject(env, put, kEncBuffers))),
        count(buffers ? env->GetArrayLength(buffers.get()) : 0),
        positions(GetInts(env, put, kEncPositions).value_or(std::vector<int32_t>{})),
        limits(GetInts(env, put, kEncLimits).value_or(std::vector<int32_t>{})) {}

  const LocalRef<jobjectArray> buffers;
  const jsize count;
  const std::vector<int32_t> positions;
  const std::vector<int32_t> limits;
};

// For a buffer that is there, the result is a view into what kept holds, so the caller has to keep
// that alive as long as it uses the bytes.
Result<std::string_view> VornJniPut::getEncodedBuffer(JNIEnv* env, const EncodedBuffers& read,
                                                      size_t famIdx,
                                                      std::optional<BufferView>* kept) {
  if (static_cast<jsize>(famIdx) >= read.count || famIdx >= read.positions.size() ||
      famIdx >= read.limits.size()) {
    VORN_ERROR(JniCommon, "Invalid index - %lld, limit=%lld", famIdx, read.count);
    return Status(EINVAL);
  }
  const LocalRef buffer(env,
                        env->GetObjectArrayElement(read.buffers.get(), static_cast<jsize>(famIdx)));
  // A null buffer stands for a delete of the family and yields a document of its own. It differs
  // from an empty buffer, whose family EncodeDocuments leaves out of the row.
  if (!buffer) {
    VORN_DEBUG(JniCommon, "del @ fam idx %d\n", famIdx);
    return initJsonCFDeleteBuf();
  }
  const int32_t position = read.positions[famIdx];
  const int32_t limit = read.limits[famIdx];
  // Equal position and limit pass this test. A limit below the position is EINVAL without a view
  // being asked for.
  Result<BufferView> view = position <= limit
                                ? BufferView::Of(env, buffer.get(), std::pair(position, limit))
                                : Result<BufferView>(Status(EINVAL));
  if (!view.ok()) {
    VORN_ERROR(JniCommon, "Buf @ %lld, limit=%lld should be > than position=%lld", famIdx, limit,
               position);
    return Status(EINVAL);
  }
  // Read in place all the same: the documents are not copied out of a direct buffer.
  if (view->direct()) VORN_ERROR(JniCommon, "JNI expects buffer to be nonDirectBuffer");
  kept->emplace(*std::move(view));
  VORN_DEBUG(JniCommon, "encoded buffer capacity=%d @ fam idx %d\n", (*kept)->bytes().size(),
             famIdx);
  return (*kept)->bytes();
}

Status VornJniPut::Check(JNIEnv* env, bool isJson) {
  // The references made here are deleted as they go: the caller holds those of a whole array.
  // What the put buffers ask of every row, also while they flush on a fiber.
  uuid_.emplace();
  getTableUuid(&*uuid_);
  // On the first call counts_ is still empty while the right side is evaluated, so the getters
  // read the Java fields. From the assignment on they answer from this snapshot.
  counts_ = Counts{.cells = getNumCells(), .families = getNumFamilies(), .rowSize = getRowSize()};
  if (isJson) {
    Result<Families> families = ReadFamilies(env, counts_->families);
    if (!families.ok()) return families.status();
    const LocalFrame frame(env, kFrameRefs);
    if (!frame.ok()) return Status(ENOMEM);
    const EncodedBuffers read(env, Bound());
    // The documents are only tried here, so that a bad one fails the call at once. Each view goes
    // at the end of its turn, and encodeRow reads the buffers again.
    for (size_t f = 0; f < families->ids.size(); ++f) {
      std::optional<BufferView> kept;
      VORN_TRY(getEncodedBuffer(env, read, f, &kept).status());
    }
    return Status::Ok();
  }
  // The key and the cells are copied here, on the native's thread, so that a flush encodes them
  // without entering the JVM: into the put itself, for a row of the usual size.
  Copied& copy = copied_.emplace();
  const Status copied = CopyRow(env, &copy);
  // Half a copy must not stay: encodeRow and getKey take whatever copied_ holds for the whole row.
  // A row without cells keeps no copy either and goes through the Java object when it is encoded.
  if (!copied.ok() || copy.cells.empty()) copied_.reset();
  return copied;
}

// Expects counts_ to be set and the copy to be new and empty. On failure the copy is left partly
// filled, for Check to drop.
Status VornJniPut::CopyRow(JNIEnv* env, Copied* copy) {
  VORN_TRY(ReadFamilies(env, counts_->families, &copy->families));
  int64_t cells = 0;
  for (const int32_t count : copy->families.cells) {
    if (count < 0) return Status(EINVAL);
    // Summed in 64 bits: two families of 2147483647 cells each make 4294967294, which an int could
    // not hold. The comparison with the array's length then bounds the sum before any room is made
    // for it, and makes the casts to jsize below harmless.
    cells += count;
  }
  if (cells == 0) return Status::Ok();
  const LocalRef keyvals(env, static_cast<jobjectArray>(GetObject(env, Bound(), kKeyvals)));
  const jsize length = keyvals ? env->GetArrayLength(keyvals.get()) : 0;
  if (cells > length) {
    VORN_ERROR(JniCommon, "Mismatch in number of key values received index = %lld", length);
    return Status(EINVAL);
  }
  // The key has to be the first thing appended: getKey reads it from the start of the bytes and
  // keeps no offset for it.
  size_t keyAt = 0;
  copy->keyLength = AppendBytes(env, Bound(), kKey, &copy->bytes, &keyAt);
  copy->cells.resize(static_cast<size_t>(cells));
  InlineList<CellPlaces, 2> places;
  places.resize(static_cast<size_t>(cells));
  const bool allKept = cells > 1 && kKv.HoldsKept(env, keyvals.get());
  for (jsize i = 0; i < static_cast<jsize>(cells); ++i) {
    const FieldClass::Bound cell = kKv.BindElement(env, keyvals.get(), i, allKept);
    if (cell.object == nullptr) {
      VORN_ERROR(JniCommon, "Mismatch in number of key values received index = %lld", i);
      return Status(EINVAL);
    }
    // The adapter deletes the cell's reference.
    if (!VornJniKeyValue(cell.object, cell.kept)
             .Read(env, type_, &copy->cells[i], &copy->bytes, &places[i])
             .ok()) {
      VORN_ERROR(JniCommon, "Cell %lld names bytes outside its serializedKeyValue", i);
      return Status(EINVAL);
    }
  }
  // A separate pass, because any Read above may have moved the bytes as they grew and left earlier
  // views aimed at the old room. Short rows lie inside the copy itself, so from here on the copy
  // must be neither moved nor appended to.
  for (size_t i = 0; i < copy->cells.size(); ++i) places[i].Pin(copy->bytes, &copy->cells[i]);
  return Status::Ok();
}

Status VornJniPut::encodeRow(CompressedRow* rec, FamilySink* sink, RowColEncoder* enc,
                             uint64_t start, const uint64_t* written, bool isJson) {
  // The only way through without the JVM, and so without leaving the fiber. It needs no local
  // frame and has no cell adapters to release.
  if (copied_ && !isJson) return EncodeCopies(rec, sink, enc, start, written);
  VORN_JNI_OFF_FIBER(encodeRow(rec, sink, enc, start, written, isJson));
  JNIEnv* env = GetJniEnv();
  const LocalFrame frame(env, kFrameRefs);
  if (!frame.ok()) return Status(ENOMEM);
  Result<Families> families = ReadFamilies(env);
  Status encoded = families.status();
  if (encoded.ok()) {
    encoded = isJson ? EncodeDocuments(env, *families, rec, sink, enc, start, written)
                     : EncodeCells(*families, rec, sink, enc, start, written);
  }
  // Has to come before the frame is popped. The array and cell references may have been made
  // inside the frame, and the put would otherwise keep references that no longer exist and delete
  // them again later.
  releaseAllKeyValues();
  return encoded;
}

Status VornJniPut::EncodeDocuments(JNIEnv* env, const Families& families, CompressedRow* rec,
                                   FamilySink* sink, RowColEncoder* enc, uint64_t start,
                                   const uint64_t* written) {
  const EncodedBuffers read(env, Bound());
  uint64_t prev = start;
  for (size_t f = 0; f < families.ids.size(); ++f) {
    std::optional<BufferView> kept;
    const Result<std::string_view> found = getEncodedBuffer(env, read, f, &kept);
    if (!found.ok()) return found.status();
    const std::string_view document = *found;
    // A family whose document is empty is not part of the row.
    if (document.empty()) continue;
    enc->CopyEncodedBuffer(document);
    // The length is whatever the copy added to the running count since the last family that was
    // written. A family skipped above adds nothing and leaves prev alone.
    EncodedFamily family{.id = families.ids[f], .length = static_cast<uint32_t>(*written - prev)};
    // The times inside a document are not looked at, so the family's range is the single point
    // bulkTime_.
    if (rec == nullptr) family.times = {bulkTime_, bulkTime_};
    // A sink takes precedence: when both are given, the record gets no entries.
    if (sink != nullptr) {
      sink->AddFamily(family);
    } else if (rec != nullptr) {
      FamilyValueIndex* entry = rec->add_cfindex();
      entry->set_cfid(family.id);
      entry->set_cflen(family.length);
    }
    enc->Reset();
    prev = *written;
  }
  return Status::Ok();
}

// Encodes the cells family by family, each through `read_cell(index, times)`, and gives each
// family the length its cells added to the encoding.
template <typename ReadCell>
Status VornJniPut::EncodeFamilies(const Families& families, CompressedRow* rec, FamilySink* sink,
                                  RowColEncoder* enc, uint64_t start, const uint64_t* written,
                                  ReadCell read_cell) {
  uint64_t prev = start;
  // Runs on across the families, whose cells lie one after another in a single array. Counts of 2,
  // 0 and 3 give cells 0 and 1 to the first family and 2 to 4 to the third, and the second gets no
  // entry at all.
  int index = 0;
  for (size_t f = 0; f < families.ids.size(); ++f) {
    const int cells = families.cells[f];
    if (cells <= 0) continue;
    VORN_DEBUG(JniCommon, "encodeRow cf_id=%lld cells=%lld typ=%lld", f, cells, type_);
    EncodedFamily family{.id = families.ids[f]};
    enc->Reset();
    for (int c = 0; c < cells; ++c, ++index) {
      // Cell times are gathered only when there is no record, since its entries hold just an id
      // and a length.
      const Status done = read_cell(index, rec == nullptr ? &family.times : nullptr);
      if (!done.ok()) {
        VORN_ERROR(JniCommon, "read key values failed @ %lld : %lld cellpos %lld err %lld", f, c,
                   index, done.code());
        // Nothing is undone here: bytes already encoded and families already added stay, and the
        // caller has to discard them.
        return done;
      }
    }
    // If start is 100 and the count stands at 160 after the first family and 225 after the second,
    // their lengths are 60 and 65.
    family.length = static_cast<uint32_t>(*written - prev);
    if (sink != nullptr) {
      sink->AddFamily(family);
    } else if (rec != nullptr) {
      FamilyValueIndex* entry = rec->add_cfindex();
      entry->set_cfid(family.id);
      entry->set_cflen(family.length);
    }
    prev = *written;
  }
  return Status::Ok();
}

Status VornJniPut::EncodeCopies(CompressedRow* rec, FamilySink* sink, RowColEncoder* enc,
                                uint64_t start, const uint64_t* written) {
  return EncodeFamilies(copied_->families, rec, sink, enc, start, written,
                        [&](int index, auto* times) {
                          return EncodeCell(index, enc, times, type_, copied_->cells[index]);
                        });
}

Status VornJniPut::EncodeCells(const Families& families, CompressedRow* rec, FamilySink* sink,
                               RowColEncoder* enc, uint64_t start, const uint64_t* written) {
  return EncodeFamilies(families, rec, sink, enc, start, written, [&](int index, auto* times) {
    auto* cell = static_cast<VornJniKeyValue*>(getKeyValue(index));
    if (cell == nullptr) return Status(EINVAL);
    const Status done = cell->readKeyValue(index, enc, times, type_);
    // Let go at once, so that a row of many cells does not pile up references in a frame that
    // asked for room for kFrameRefs. With needResult_ set the adapters stay until the whole row is
    // released.
    releaseKeyValue(cell);
    return done;
  });
}

Status VornJniPut::encodeRow(RowColEncoder* enc, RowPages* buf, CheckAndPutRequest* req,
                             bool isJson) {
  VORN_JNI_OFF_FIBER(encodeRow(enc, buf, req, isJson));
  if (isJson) return Status(EINVAL);
  JNIEnv* env = GetJniEnv();
  const LocalFrame frame(env, kFrameRefs);
  if (!frame.ok()) return Status(ENOMEM);
  Result<Families> families = ReadFamilies(env);
  if (!families.ok()) return families.status();
  // The encoder has to be writing into buf, because the families' lengths are taken from its
  // growth.
  uint64_t prev = buf->size();
  int index = 0;
  Status encoded;
  for (size_t f = 0; f < families->ids.size() && encoded.ok(); ++f) {
    const int cells = families->cells[f];
    if (cells <= 0) continue;
    enc->Reset();
    for (int c = 0; c < cells && encoded.ok(); ++c, ++index) {
      auto* cell = static_cast<VornJniKeyValue*>(getKeyValue(index));
      encoded = cell != nullptr ? cell->readKeyValue(index, enc, nullptr, type_) : Status(EINVAL);
      if (cell != nullptr) releaseKeyValue(cell);
      if (!encoded.ok()) {
        VORN_ERROR(JniCommon, "read key values failed @ %lld : %lld cellpos %lld err=%lld", f, c,
                   index, encoded.code());
      }
    }
    // A family that failed gets no entry. Leaving by break and not by return keeps the release
    // below on the way out, ahead of the frame's end.
    if (!encoded.ok()) break;
    FamilyValueIndex* entry = req->add_families();
    entry->set_cfid(families->ids[f]);
    entry->set_cflen(static_cast<uint32_t>(buf->size() - prev));
    prev = buf->size();
  }
  releaseAllKeyValues();
  return encoded;
}

Status VornJniPut::readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) {
  VORN_JNI_OFF_FIBER(readKeyValues(rc, req, isJson));
  if (isJson) return Status(EOPNOTSUPP);
  // Unlike encodeRow, this pushes no local frame: the frame would take the cells' references with
  // it on return, while processResponse may still have to write the results into those cells.
  JNIEnv* env = GetJniEnv();
  Result<Families> families = ReadFamilies(env);
  if (!families.ok()) return families.status();
  int index = 0;
  for (size_t f = 0; f < families->ids.size(); ++f) {
    const int cells = families->cells[f];
    if (cells <= 0) continue;
    Qualifier* q = rc->add_qualifiers();
    q->set_cfid(families->ids[f]);
    for (int c = 0; c < cells; ++c, ++index) {
      auto* cell = static_cast<VornJniKeyValue*>(getKeyValue(index));
      const Status read = cell != nullptr ? cell->readKeyValue(q, req) : Status(EINVAL);
      if (cell != nullptr) releaseKeyValue(cell);
      if (!read.ok()) {
        VORN_ERROR(JniCommon, "read key values failed @ %lld : %lld cellpos %lld err=%lld", f, c,
                   index, read.code());
        // No result will follow a failed read, so the cells are dropped even when needResult_ is
        // set. After a success they stay for processResponse.
        releaseAllKeyValues();
        return read;
      }
    }
  }
  return Status::Ok();
}

namespace {

// Global references let go of on a fiber, for a thread of the JVM to delete.
std::mutex deferred_mutex;
std::vector<jobject> deferred;  // Guarded by deferred_mutex.

}  // namespace

void VornJniPut::DropDeferredReferences(JNIEnv* env) {
  std::vector<jobject> dropped;
  {
    const std::lock_guard lock(deferred_mutex);
    // Swapped out so that the JVM is called without the mutex. A fiber adding a reference then
    // waits only for the swap.
    dropped.swap(deferred);
  }
  for (const jobject reference : dropped) env->DeleteGlobalRef(reference);
}

void VornJniPut::releaseInternalReference() {
  // A global reference may be deleted by any attached thread, so a fiber can leave it on the list
  // and go on. A local one belongs to its thread and takes the way below. Either way put_ ends up
  // null, and a second release does nothing.
  if (put_ != nullptr && global_ && OnFiber()) {
    const std::lock_guard lock(deferred_mutex);
    deferred.push_back(std::exchange(put_, nullptr));
    global_ = false;
    return;
  }
  VORN_JNI_OFF_FIBER(releaseInternalReference());
  if (put_ == nullptr) return;
  JNIEnv* env = GetJniEnv();
  if (global_) {
    env->DeleteGlobalRef(put_);
  } else {
    env->DeleteLocalRef(put_);
  }
  put_ = nullptr;
  global_ = false;
}

// A local reference is valid only on its own thread and until its native method returns, so a put
// used beyond that needs a global one. Further calls do nothing.
void VornJniPut::acquireGlobalReference() {
  VORN_JNI_OFF_FIBER(acquireGlobalReference());
  if (put_ == nullptr || global_) return;
  JNIEnv* env = GetJniEnv();
  jobject global = env->NewGlobalRef(put_);
  env->DeleteLocalRef(put_);
  put_ = global;
  global_ = true;
}

// Reports for the whole chain with one call: links the Java puts as next_ links the native ones,
// sets the status on this first put, then calls its done(). All fields have to be written before
// done(), which may read them. Without a reference or a JNI environment nothing is reported.
void VornJniPut::callBack(int status) {
  VORN_JNI_OFF_FIBER(callBack(status));
  if (put_ == nullptr) return;
  JNIEnv* env = GetJniEnv();
  if (env == nullptr) return;
  const LocalFrame frame(env, kFrameRefs);
  static std::atomic<jmethodID> done = nullptr;
  jmethodID method = done.load(std::memory_order_acquire);
  if (method == nullptr) {
    const LocalRef type(env, env->GetObjectClass(put_));
    method = env->GetMethodID(type.get(), "done", "()V");
    if (method == nullptr) {
      env->ExceptionClear();
      return;
    }
    // Two threads may both get here on their first calls. They find the same id, so it does not
    // matter whose store is last.
    done.store(method, std::memory_order_release);
  }
  for (VornJniPut* put = this; put != nullptr; put = put->next_) {
    kNext.Set(env, put->Bound(), put->next_ != nullptr ? put->next_->put_ : nullptr);
  }
  setStatus(status);
  // This thread is in the JVM already, which makes it a good place to delete what fibers have left
  // behind.
  DropDeferredReferences(env);
  VORN_DEBUG(JniCommon, "JniCallBack start %lld", status);
  env->CallVoidMethod(put_, method);
  if (env->ExceptionCheck()) {
    VORN_ERROR(JniCommon, "done() of a put threw an exception");
    // A pending exception would make most further JNI calls on this thread invalid, so it goes no
    // further than the log.
    env->ExceptionClear();
  }
  VORN_DEBUG(JniCommon, "JniCallBack end %lld done", status);
}

void VornJniPut::gatewayCallback(int /*status*/) {
  VORN_ERROR(JniCommon, "A gateway completion for a Java put, which has none");
}

// A null or a put of another class ends the chain here, as the cast then gives null.
void VornJniPut::setNext(ApiCommonPut* next) {
  // Written into Java by callBack, for the whole chain at once.
  next_ = dynamic_cast<VornJniPut*>(next);
}

void VornJniPut::setStatus(int status) {
  VORN_JNI_OFF_FIBER(setStatus(status));
  kStatus.Set(GetJniEnv(), Bound(), static_cast<jint>(status));
}

// Loads the array on first use and makes each cell's adapter when it is first asked for. The put
// owns the adapter, so the pointer holds only until releaseKeyValue or releaseAllKeyValues. A null
// array counts as having no cells, so every index is refused.
ApiCommonKeyValue* VornJniPut::getKeyValue(int i) {
  VORN_JNI_OFF_FIBER(getKeyValue(i));
  JNIEnv* env = GetJniEnv();
  if (keyvals_ == nullptr) {
    keyvals_ = static_cast<jobjectArray>(GetObject(env, Bound(), kKeyvals));
    numKeyValues_ = keyvals_ != nullptr ? env->GetArrayLength(keyvals_) : 0;
    cells_.clear();
    cells_.resize(static_cast<size_t>(numKeyValues_));
  }
  if (i < 0 || i >= numKeyValues_) {
    VORN_ERROR(JniCommon, "Mismatch in number of key values received index = %lld", i);
    return nullptr;
  }
  std::unique_ptr<VornJniKeyValue>& slot = cells_[static_cast<size_t>(i)];
  if (slot == nullptr) {
    jobject cell = env->GetObjectArrayElement(keyvals_, i);
    if (cell == nullptr) {
      VORN_ERROR(JniCommon, "Mismatch in number of key values received index = %lld", i);
      return nullptr;
    }
    slot = std::make_unique<VornJniKeyValue>(env, cell);
  }
  return slot.get();
}

void VornJniPut::releaseKeyValue(ApiCommonKeyValue* kv) {
  // While a result is awaited the adapters are kept, because processResponse writes the new values
  // through them.
  if (needResult_) return;
  for (auto& slot : cells_) {
    if (slot.get() == kv) {
      slot.reset();
      return;
    }
  }
}

void VornJniPut::releaseAllKeyValues() {
  // Tested before leaving the fiber, so that a put which never loaded its cells, such as one
  // encoded from its copies, is released without that cost.
  if (cells_.empty() && keyvals_ == nullptr) return;
  VORN_JNI_OFF_FIBER(releaseAllKeyValues());
  // The adapters' destructors delete the cells' references. They go here, off the fiber, and so
  // need no switch of their own for each cell.
  cells_.clear();
  if (keyvals_ != nullptr) {
    if (JNIEnv* env = GetJniEnv()) env->DeleteLocalRef(keyvals_);
    keyvals_ = nullptr;
  }
  numKeyValues_ = 0;
}

// Without a response the call changes nothing, and the cells and needResult_ stay as they are.
void VornJniPut::processResponse(AppendResponse* response) {
  VORN_JNI_OFF_FIBER(processResponse(response));
  if (response == nullptr) return;
  setTimeStamp(response->timestamp());
  for (int i = 0; i < response->newvalues_size(); ++i) {
    // The values come back in the order readKeyValue added them, so the position alone picks the
    // cell. A value beyond the last cell is logged by getKeyValue and skipped.
    if (ApiCommonKeyValue* cell = getKeyValue(i)) cell->updateValue(response->newvalues(i));
  }
  needResult_ = false;
  releaseAllKeyValues();
}

}  // namespace vorn::fs::jni
