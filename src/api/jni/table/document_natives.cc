// The conditional updates of the documents of document tables.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/buffer_view.h"
#include "api/jni/table/jni_rows.h"
#include "api/jni/table/row_frame.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "java/com_vorn_fs_jni_VornTableTools.h"
#include "table/rows/conditional.h"

namespace vorn::fs::jni {
namespace {

using enum RowStep;

// What differs between the three natives.
struct DocumentNative {
  RowNative steps;
  const char* enter;
  const char* directKey;
  const char* heapKey;
  const char* countMismatch;
  const char* emptyCondition;  // Null where the native has no condition.
  const char* keyLine;
  const char* exit;
  bool mutation;
};

const DocumentNative kReplace = {
    .steps = {.steps = {kTable, kKind, kArguments, kBackgroundFlush, kUser},
              .invalid = "Invalid operation CheckAndReplaceOrDeleteRPC on %llu.%llu.%llu",
              .kind = KindRule::kDocumentsOnly,
              .wrongKind = "CheckAndReplaceOrDeleteRPC not supported for non-json table %s"},
    .enter = "-- Enter JNI CheckAndReplaceOrDeleteRPC -- table %s, fid = %llu.%llu.%llu",
    .directKey = "Invalid key for checkAndReplace/Delete operation %llu.%llu.%llu - %p/%lld",
    .heapKey = "Invalid key for checkAndReplace/Delete operation %llu.%llu.%llu - %lld",
    .countMismatch = "Invalid list of family ids - expected%lld, but familyList has %lld",
    .emptyCondition =
        "Invalid condition for checkAndReplaceDec operation %llu.%llu.%llu - %lld isDel=%lld",
    .keyLine = "CheckAndReplaceOrDelete key=%s",
    .exit = "-- Exit JNI CheckAndReplaceOrDeleteRPC for %s, fid = %llu.%llu.%llu err=%lld",
    .mutation = false};

const DocumentNative kMutate = {
    .steps = {.steps = {kTable, kKind, kBackgroundFlush, kUser},
              .invalid = "Invalid operation CheckAndMutate on %llu.%llu.%llu",
              .kind = KindRule::kDocumentsOnly,
              .wrongKind = "CheckAndMutate not supported for non-json table %s"},
    .enter = "-- Enter JNI CheckAndMutate -- table %s, fid = %llu.%llu.%llu",
    .directKey = "Invalid key for checkAndMutate operation %llu.%llu.%llu -%p/%lld",
    .heapKey = "Invalid key for checkAndMutate operation %llu.%llu.%llu - %lld",
    .countMismatch =
        "Invalid list of family ids/record mutations, recs=%lld and familyList has %lld",
    .emptyCondition = "Invalid mutation for update operation %llu.%llu.%llu - %lld",
    .keyLine = "CheckAndMutate Key key=%s",
    .exit = "-- Exit JNI CheckAndMutate for %s, fid = %llu.%llu.%llu err=%lld",
    .mutation = true};

const DocumentNative kUpdate = {
    .steps = {.steps = {kTable, kKind, kBackgroundFlush, kUser},
              .invalid = "Invalid operation updateRecord on %llu.%llu.%llu",
              .kind = KindRule::kDocumentsOnly,
              .wrongKind = "updateRecord not supported for non-json table %s"},
    .enter = "-- Enter JNI updateRecord -- table %s, fid = %llu.%llu.%llu",
    .directKey = "Invalid key for updateRecord operation %llu.%llu.%llu - %p/%lld",
    .heapKey = "Invalid key for updateRecord operation %llu.%llu.%llu - %lld",
    .countMismatch =
        "Invalid list of family ids/record mutations, recs=%lld and familyList has %lld",
    .emptyCondition = nullptr,
    .keyLine = "updateRecord key=%s",
    .exit = "-- Exit JNI updateRecord for %s, fid = %llu.%llu.%llu err=%lld",
    .mutation = true};

struct DocumentArgs {
  jobject key;  // A ByteBuffer.
  jobjectArray records;
  jintArray familyIds;
  jbyteArray projection;
  jobject condition;
  bool flush;
  bool isDelete;
  jobject result;
  jobject user;
};

jint Update(JNIEnv* env, const DocumentNative& native, jlong client, jlong table,
            const DocumentArgs& args) {
  VornJniUpdateAndGet result(args.result);
  const jsize families = args.familyIds != nullptr ? env->GetArrayLength(args.familyIds) : 0;
  if (native.mutation && native.emptyCondition == nullptr) {
    VORN_DEBUG(JniCommon, "-- Enter JNI updateRecord -- table %s,fid = %llu.%llu.%llu fam=%lld",
               FindTable(client, table) ? FindTable(client, table).name() : std::string(),
               FidForLine(table), families);
  }
  const Entered entered = EnterRowNative(
      env, native.steps, client, table, args.user, [&](const OpenTable& open) -> jint {
        if (args.records == nullptr && !args.isDelete) {
          VORN_ERROR(JniCommon,
                     "Invalid empty object being inserted in CheckAndReplace request for table %s",
                     open.name());
          return -EINVAL;
        }
        return 0;
      });
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  VORN_DEBUG(JniCommon, native.enter, open.name(), open.fid());
  if (args.familyIds == nullptr || (native.mutation && args.records == nullptr)) {
    VORN_ERROR(JniCommon, native.countMismatch, 0, families);
    return -EINVAL;
  }
  const Result<BufferView> key = BufferView::Of(env, args.key);
  if (!key.ok() || key->bytes().empty()) {
    if (key.ok() && key->direct()) {
      VORN_ERROR(JniCommon, native.directKey, open.fid(), key->bytes().data(), 0);
    } else {
      VORN_ERROR(JniCommon, native.heapKey, open.fid(), 0);
    }
    return -EINVAL;
  }
  std::vector<int> ids(static_cast<size_t>(families));
  env->GetIntArrayRegion(args.familyIds, 0, families, ids.data());
  std::vector<BufferView> records;
  if (args.records != nullptr) {
    const jsize count = env->GetArrayLength(args.records);
    if (count != families) {
      VORN_ERROR(JniCommon, native.countMismatch, count, families);
      return -EINVAL;
    }
    for (jsize i = 0; i < count; ++i) {
      const LocalRef record(env, env->GetObjectArrayElement(args.records, i));
      if (!record) {
        records.emplace_back();
        continue;
      }
      Result<BufferView> view = BufferView::Of(env, record.get());
      if (!view.ok() || (!view->direct() && view->bytes().empty())) {
        VORN_ERROR(JniCommon, "Invalid mutation for update operation %llu.%llu.%llu - %lld",
                   open.fid(), 0);
        return -EINVAL;
      }
      records.push_back(*std::move(view));
    }
  }
  std::optional<BufferView> condition;
  if (args.condition != nullptr) {
    Result<BufferView> view = BufferView::Of(env, args.condition);
    if (!view.ok() || (!view->direct() && view->bytes().empty())) {
      VORN_ERROR(JniCommon, native.emptyCondition, open.fid(), 0, args.isDelete);
      return -EINVAL;
    }
    condition = *std::move(view);
  }
  const std::string projection = ReadBytes(env, args.projection);
  VORN_DEBUG(JniCommon, native.keyLine, DumpPrintableString(key->bytes()));
  std::vector<std::string_view> values;
  for (const BufferView& record : records) values.push_back(record.bytes());
  if (records.empty()) values.assign(ids.size(), std::string_view());
  const int code = apiCommonUpdateAndGetRPC(
      &result, *open.inode, args.flush, key->bytes(), values, ids, projection,
      condition ? condition->bytes() : std::string_view(), args.isDelete, native.mutation, false);
  VORN_DEBUG(JniCommon, native.exit, open.name(), open.fid(), code);
  return code;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_CheckAndReplaceOrDeleteRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray projection, jobject condition, jboolean flush,
    jboolean isDelete, jobject result, jobject user) {
  return Update(env, kReplace, client, table,
                {.key = key,
                 .records = records,
                 .familyIds = familyIds,
                 .projection = projection,
                 .condition = condition,
                 .flush = flush != JNI_FALSE,
                 .isDelete = isDelete != JNI_FALSE,
                 .result = result,
                 .user = user});
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_CheckAndMutateRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray projection, jobject condition, jboolean flush, jobject result,
    jobject user) {
  return Update(env, kMutate, client, table,
                {.key = key,
                 .records = records,
                 .familyIds = familyIds,
                 .projection = projection,
                 .condition = condition,
                 .flush = flush != JNI_FALSE,
                 .isDelete = false,
                 .result = result,
                 .user = user});
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_UpdateRecordRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray projection, jboolean flush, jobject result, jobject user) {
  return Update(env, kUpdate, client, table,
                {.key = key,
                 .records = records,
                 .familyIds = familyIds,
                 .projection = projection,
                 .condition = nullptr,
                 .flush = flush != JNI_FALSE,
                 .isDelete = false,
                 .result = result,
                 .user = user});
}

}  // extern "C"
