// The writes of rows: puts and deletes in batches, appends, increments and the conditional puts
// of tables of cells.

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/jni_put.h"
#include "api/jni/table/jni_rows.h"
#include "api/jni/table/row_frame.h"
#include "api/jni/table/table_handle.h"
#include "base/trace.h"
#include "java/com_vorn_fs_jni_VornTableTools.h"
#include "table/core/table.h"
#include "table/put/row_encoding.h"
#include "table/put/slow_op.h"
#include "table/rows/conditional.h"
#include "table/rows/table_admin.h"
#include "table/rows/writes.h"

namespace vorn::fs::jni {
namespace {

using enum RowStep;

// The references that a native makes besides those of its elements.
constexpr jint kSpareRefs = 16;

// Lists no argument or kind step, because a null or empty array is no error here: the native
// itself returns 0 for it. Its refusals are the positive EINVAL and EIO, set explicitly, whereas
// the natives below return -EINVAL for their bad arguments.
const RowNative kPutOrDelete = {.steps = {kTable, kBackgroundFlush, kUser},
                                .invalid = "JNI PutOrDeleteRPC, Invalid inode%llu.%llu.%llu",
                                .invalidAtDebug = true,
                                .invalidCode = EINVAL,
                                .flushCode = EIO};

// Arguments come before kind, so a null put sent to a json table is reported as an invalid Append
// and not as a wrong kind of table.
const RowNative kAppend = {.steps = {kTable, kArguments, kKind, kBackgroundFlush, kUser},
                           .invalid = "Invalid operation AppendRPC on %llu.%llu.%llu",
                           .kind = KindRule::kCellsOnly,
                           .wrongKind = "Append is not allowed on json type table %s"};

// Same order of steps as Append: a null increment is reported before the kind of the table is
// looked at.
const RowNative kIncrement = {.steps = {kTable, kArguments, kKind, kBackgroundFlush, kUser},
                              .invalid = "Invalid operation IncrementRPC on %llu.%llu.%llu",
                              .kind = KindRule::kCellsOnly,
                              .wrongKind = "Increment is not allowed on json type table %s"};

// Kind comes before arguments here, the reverse of Append: a null key sent to a json table is
// refused for the table's kind.
const RowNative kCheckAndPut = {
    .steps = {kTable, kKind, kArguments, kBackgroundFlush, kUser},
    .invalid = "Invalid operation CheckAndPutOrDeleteRPC on %llu.%llu.%llu",
    .kind = KindRule::kCellsOnly,
    .wrongKind = "CheckAndPutOrDelete not supported for json table %s"};

// A failure left by a background flush is looked at before the arguments. There is no kind step,
// so json tables are let in, and the argument check reads the constraint according to
// `open.json()`.
const RowNative kUpdateAndGet = {.steps = {kTable, kBackgroundFlush, kArguments, kUser},
                                 .invalid = "Invalid operation UpdateAndGetRPC on %llu.%llu.%llu"};

// Wraps each element of the array; nothing if one is null, after the line.
std::optional<std::vector<std::unique_ptr<VornJniPut>>> WrapPuts(JNIEnv* env, jobjectArray array,
                                                                 const char* nullElement,
                                                                 const OpenTable& open) {
  // Copied once, since the line for a null element needs the name inside the loop.
  const std::string table = open.name();
  // A null array counts as zero elements. The count also sizes the local references: 100 puts ask
  // for room for 116, the spare 16 being for whatever else the native creates.
  const jsize count = array != nullptr ? env->GetArrayLength(array) : 0;
  // Each adapter holds its element until the put buffers take it.
  if (env->EnsureLocalCapacity(count + kSpareRefs) != 0) {
    // A failed EnsureLocalCapacity leaves an OutOfMemoryError pending. Left uncleared, it would be
    // thrown in Java on return and the error code would never be seen.
    env->ExceptionClear();
    return std::nullopt;
  }
  // Owns every adapter until the caller has read the fates, so each early return below destroys
  // those already made.
  std::vector<std::unique_ptr<VornJniPut>> puts;
  puts.reserve(static_cast<size_t>(count));
  // Asked once for the whole array, so that the loop can pass the answer to each adapter.
  const bool allKept = VornJniPut::AllOfTheClass(env, array);
  const bool json = open.json();
  for (jsize i = 0; i < count; ++i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (element == nullptr) {
      // One null element refuses the whole batch. Nothing has gone to the put buffers yet, so no
      // row of it is written.
      VORN_ERROR(JniCommon, nullElement, table);
      return std::nullopt;
    }
    puts.push_back(allKept ? std::make_unique<VornJniPut>(env, element, true)
                           : std::make_unique<VornJniPut>(env, element));
    // The adapter is checked after it joins the vector, so a refused one is destroyed together
    // with those before it.
    if (!puts.back()->Check(env, json).ok()) return std::nullopt;
  }
  return puts;
}

// A put that the put buffers skipped for having no cells completes now, as a flush would
// complete it: done() with status 0 and no next.
void CompleteSkipped(VornJniPut& put) {
  // Only async and buffered puts are completed here. For another kind this does nothing, and the
  // caller simply destroys the put.
  const uint8_t kind = put.getType();
  if (!put_kind::IsAsync(kind) && !put_kind::IsBuffered(kind)) return;
  put.setNext(nullptr);
  put.callBack(0);
}

}  // namespace

}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_FlushPuts(JNIEnv* env, jclass,
                                                                     jlong client, jlong table) {
  const OpenTable open = FindTable(client, table);
  if (!open) {
    VORN_ERROR(JniCommon, "JNI FlushPuts, Invalid inode%llu.%llu.%llu", FidForLine(table));
    return EINVAL;
  }
  // A failure that a background flush left behind is returned in place of flushing: the puts still
  // buffered stay there until the next call. The table is forgotten first if that code shows it to
  // be stale.
  if (const int failed = TakeBackgroundFailure(open); failed != 0) {
    ForgetIfStale(open, failed);
    return failed;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI FlushPuts -- table %s", open.name());
  // The flush comes before the deferred references are dropped, so those that it leaves behind go
  // in this same call.
  const int result = apiCommonFlushPuts(*open.inode).code();
  VornJniPut::DropDeferredReferences(env);
  ForgetIfStale(open, result);
  VORN_DEBUG(JniCommon, " -- Exit JNI FlushPuts -- table %s", open.name());
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_PutOrDeleteRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobjectArray array, jboolean block,
    jboolean flush, jboolean rowMut, jobject user) {
  const Entered entered = EnterRowNative(env, kPutOrDelete, client, table, user);
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  const std::string name = open.name();
  // Done before the test for an empty batch, so that a call with no rows still drops the
  // references left from earlier puts.
  VornJniPut::DropDeferredReferences(env);
  const jsize count = array != nullptr ? env->GetArrayLength(array) : 0;
  VORN_DEBUG(JniCommon,
             " -- Enter JNI PutOrDeleteRPC -- table %s, numRows = %lld, block=%lld, flush=%lld, "
             "rowMut=%lld",
             name, count, block, flush, rowMut);
  // An empty or null array is a success, unlike in UpdateAndGetRPC, which refuses it.
  if (count == 0) {
    VORN_DEBUG(JniCommon, " -- Exit JNI PutOrDeleteRPC -- table %s, error = %lld", name, 0);
    return 0;
  }
  // WrapPuts has already written the line for a null element, so a failure here only has to be
  // turned into a code.
  auto wrapped = WrapPuts(
      env, array,
      "PutRowMut failed for table %s, error: Mismatch in number of rows in a put request received",
      open);
  if (!wrapped) return EINVAL;
  // Plain pointers for the call, while `wrapped` still holds the same objects. From the call until
  // the loop over the fates both sides may own a put, or it may already be gone, so no return may
  // be added in between: the destructor of `wrapped` would delete puts that are no longer the
  // native's.
  std::vector<ApiCommonPut*> puts;
  for (const auto& put : *wrapped) puts.push_back(put.get());
  std::vector<PutFate> fates;
  // Started after the wrapping, so the time reported is that of the table call and not of reading
  // the Java objects.
  const SlowOp timing;
  int result = apiCommonPutOrDelete(puts, *open.inode, flush != JNI_FALSE, block != JNI_FALSE,
                                    rowMut != JNI_FALSE, &fates);
  ForgetIfStale(open, result);
  if (const auto millis = timing.SlowMillis()) {
    VORN_ERROR(JniCommon, "PutOrDelete() operation for table %s took %lld ms", name, *millis);
  }
  // The puts that stayed the native's: those skipped for having no cells complete, the refused one
  // and those after it do not; all are destroyed here.
  bool reached = true;
  // For example, with five puts of which the second is empty, the fourth refused and the fifth
  // empty: the first and third are released, the second completes with status 0, the fourth clears
  // `reached`, and the fifth is destroyed without completing, although it is empty too.
  for (size_t i = 0; i < wrapped->size(); ++i) {
    std::unique_ptr<VornJniPut>& put = (*wrapped)[i];
    // A put without an entry in `fates` counts as still the native's, so it is destroyed here and
    // not leaked.
    const PutFate fate = i < fates.size() ? fates[i] : PutFate::kCallers;
    if (fate != PutFate::kCallers) {
      (void)put.release();  // The put buffers', or already gone.
      continue;
    }
    // Order matters: an empty put counts as skipped only while no refused one has been met. After
    // that it was never looked at, and completing it would report a success that did not happen.
    if (reached && IsEmptyRow(*put)) {
      CompleteSkipped(*put);
    } else {
      reached = false;
    }
    put.reset();
  }
  // A background failure replaces success only. When the call itself failed, the test stops at
  // `result`, so the background failure is not taken and remains for a later call.
  if (result == 0 && TakeBackgroundFailure(open) != 0) result = EIO;
  VORN_DEBUG(JniCommon, " -- Exit JNI PutOrDeleteRPC -- table %s, error = %lld", name, result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_AppendRPC(JNIEnv* env, jclass,
                                                                     jlong client, jlong table,
                                                                     jobject put,
                                                                     jboolean needResult,
                                                                     jboolean flush, jobject user) {
  // The check runs inside EnterRowNative, which hands it the opened table; that is why its line
  // can name the table. Any nonzero return ends up in `entered.refused`.
  const Entered entered =
      EnterRowNative(env, kAppend, client, table, user, [&](const OpenTable& open) -> jint {
        if (put != nullptr) return 0;
        VORN_ERROR(JniCommon, "Invalid Append request for table %s", open.name());
        return -EINVAL;
      });
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  VORN_DEBUG(JniCommon, "-- Enter JNI AppendRPC -- table %s, fid = %llu.%llu.%llu", open.name(),
             open.fid());
  // The caller's reference stays the caller's.
  VornJniPut adapter(env, env->NewLocalRef(put));
  // The adapter is on the stack, so a refused put is cleaned up by the return.
  if (!adapter.Check(env, open.json()).ok()) return -EINVAL;
  // The flag goes to the adapter as well as to the call below; the two must agree.
  adapter.needResult_ = needResult != JNI_FALSE;
  const int result =
      apiCommonAppend(&adapter, *open.inode, flush != JNI_FALSE, needResult != JNI_FALSE);
  ForgetIfStale(open, result);
  VORN_DEBUG(JniCommon, "-- Exit JNI AppendRPC -- table %s, fid = %llu.%llu.%llu", open.name(),
             open.fid());
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_IncrementRPC(JNIEnv* env, jclass,
                                                                        jlong client, jlong table,
                                                                        jobject increment,
                                                                        jboolean flush,
                                                                        jobject user) {
  const Entered entered =
      EnterRowNative(env, kIncrement, client, table, user, [&](const OpenTable& open) -> jint {
        if (increment != nullptr) return 0;
        VORN_ERROR(JniCommon, "Empty increment object received for table %s", open.name());
        return -EINVAL;
      });
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  VORN_DEBUG(JniCommon, "-- Enter JNI IncrementRPC -- table %s, fid = %llu.%llu.%llu", open.name(),
             open.fid());
  // Takes the caller's reference directly, with no new local reference and no Check, unlike the
  // put adapters.
  VornJniIncrement adapter(increment);
  const int result = apiCommonIncrement(&adapter, *open.inode, flush != JNI_FALSE);
  ForgetIfStale(open, result);
  VORN_DEBUG(JniCommon, "-- Exit JNI IncrementRPC -- table %s, fid = %llu.%llu.%llu", open.name(),
             open.fid());
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_CheckAndPutOrDeleteRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jbyteArray key, jboolean hasFamily, jint family,
    jbyteArray column, jbyteArray value, jobject put, jboolean flush, jobject user) {
  const Entered entered =
      EnterRowNative(env, kCheckAndPut, client, table, user, [&](const OpenTable& open) -> jint {
        // Only the key and the put are required. Family, column and value may be left out, and
        // each then leaves its part of the condition unset.
        if (key != nullptr && put != nullptr) return 0;
        VORN_ERROR(JniCommon, "Invalid CheckAndPutOrDelete request for table %s", open.name());
        return -EINVAL;
      });
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  VORN_DEBUG(JniCommon, "-- Enter JNI CheckAndPutOrDeleteRPC -- table %s, fid = %llu.%llu.%llu",
             open.name(), open.fid());
  // The key cannot be null here, because the argument check above refused that.
  const std::string row = ReadBytes(env, key);
  // A null column and an empty one differ: null leaves the qualifier unset, while an empty array
  // sets it to an empty string. The same holds for the value.
  const std::optional<std::string> qualifier =
      column != nullptr ? std::optional(ReadBytes(env, column)) : std::nullopt;
  const std::optional<std::string> expected =
      value != nullptr ? std::optional(ReadBytes(env, value)) : std::nullopt;
  // Only what was given is set. With `hasFamily` true, family 0 and both arrays null, the
  // condition holds family id 0 and nothing else; the separate flag is needed because 0 can itself
  // be passed as an id.
  CellCondition condition;
  if (hasFamily != JNI_FALSE) condition.familyId = family;
  if (qualifier) condition.qualifier = *qualifier;
  if (expected) condition.value = *expected;
  // A new local reference is given to the adapter, as in AppendRPC, so that the caller's own is
  // left alone.
  VornJniPut adapter(env, env->NewLocalRef(put));
  if (!adapter.Check(env, open.json()).ok()) return -EINVAL;
  const int result =
      apiCommonCheckAndPutOrDeleteRPC(&adapter, *open.inode, flush != JNI_FALSE, row, condition);
  ForgetIfStale(open, result);
  VORN_DEBUG(JniCommon,
             "-- Exit JNI CheckAndPutOrDeleteRPC table %s, fid = %llu.%llu.%llu err=%lld",
             open.name(), open.fid(), result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_UpdateAndGetRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jbyteArray key, jboolean useCf,
    jboolean checkAbsent, jobject constraint, jbyteArray filter, jobjectArray array, jboolean flush,
    jobject user) {
  // Declared outside the check because the check fills it by reference, and the row constraint is
  // built from it after entry.
  JavaRowConstraint read;
  const Entered entered =
      EnterRowNative(env, kUpdateAndGet, client, table, user, [&](const OpenTable& open) -> jint {
        if (key == nullptr) {
          VORN_ERROR(JniCommon, "Invalid UpdateAndGet request for table %s, missing row key",
                     open.name());
          return -EINVAL;
        }
        // A check for an absent column has nothing to compare, so a filter beside it is
        // contradictory and refused.
        if (checkAbsent != JNI_FALSE && filter != nullptr) {
          VORN_ERROR(JniCommon,
                     "Invalid UpdateAndGet request for table %s, filter should not be set when "
                     "check for lack of column",
                     open.name());
          return -EINVAL;
        }
        // Read during the argument check, so that a bad constraint is refused with its own line
        // before any put is wrapped. Whether the table is json decides how it is read.
        read = ReadRowConstraint(env, constraint, open.json());
        if (!read.valid) {
          VORN_ERROR(JniCommon, "Invalid UpdateAndGet request for table %s, bad row constraint",
                     open.name());
          return -EINVAL;
        }
        return 0;
      });
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  const std::string name = open.name();
  // Started before the key and the puts are read, so the time reported includes them, unlike in
  // PutOrDeleteRPC.
  const SlowOp timing;
  const jsize count = array != nullptr ? env->GetArrayLength(array) : 0;
  VORN_DEBUG(JniCommon,
             " -- Enter JNI UpdateAndGetRPC -- table %s, fid = %llu.%llu.%llu, numRows= %lld, "
             "flush=%lld, useCf=%lld",
             name, open.fid(), count, flush, useCf);
  // With no mutation there is nothing to apply, so this is an error here and not an empty success.
  if (count == 0) {
    VORN_DEBUG(JniCommon,
               " -- Exit JNI UpdateAndGetRPC -- table %s, mutation is empty, error = %lld", name,
               -EINVAL);
    return -EINVAL;
  }
  const std::string row = ReadBytes(env, key);
  // Moves the constraint out of `read`, which must not be used after this.
  VornJniRowConstraint rc(std::move(read), true);
  // Stays without a value when no filter was passed, so that an empty filter can still be told
  // from none.
  std::optional<std::string> condition;
  if (filter != nullptr) condition = ReadBytes(env, filter);
  // The answer when wrapping fails; that path skips the call but still reaches the exit line
  // below.
  int result = EINVAL;
  auto wrapped = WrapPuts(
      env, array,
      "UpdateAndGet failed for table %s, error: Mismatch in number of rows in a put request "
      "received",
      open);
  if (wrapped) {
    std::vector<ApiCommonPut*> puts;
    // The adapters stay owned by `wrapped`: no fates come back from this call, so none is released
    // and all are destroyed when the block ends.
    for (const auto& put : *wrapped) puts.push_back(put.get());
    result = apiCommonUpdateAndGetRPC(puts, *open.inode, flush != JNI_FALSE, row,
                                      checkAbsent != JNI_FALSE, &rc, condition, false);
    ForgetIfStale(open, result);
    if (const auto millis = timing.SlowMillis()) {
      VORN_ERROR(JniCommon,
                 "UpdateAndGet() operation for table %s with fid %llu.%llu.%llu took %lld ms", name,
                 open.fid(), *millis);
    }
  }
  VORN_DEBUG(JniCommon, "-- Exit JNI UpdateAndGetRPC table %s, fid = %llu.%llu.%llu err=%lld", name,
             open.fid(), result);
  return result;
}

}  // extern "C"
