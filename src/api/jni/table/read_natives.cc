// The reads of rows, the schema and family natives, and the scanners.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "api/jni/fs/error_value.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/handle_table.h"
#include "api/jni/table/java_fields.h"
#include "api/jni/table/jni_rows.h"
#include "api/jni/table/row_frame.h"
#include "api/jni/table/table_handle.h"
#include "base/scope_guard.h"
#include "base/trace.h"
#include "dispatch/waiter.h"
#include "java/com_vorn_fs_jni_VornTableTools.h"
#include "proto/dbfilters.pb.h"
#include "table/core/table.h"
#include "table/put/slow_op.h"
#include "table/rows/arena_chain.h"
#include "table/rows/gets.h"
#include "table/rows/scans.h"
#include "table/rows/table_admin.h"
#include "table/scan/scanner.h"

namespace vorn::fs::jni {
namespace {

using enum RowStep;

// The most rows that one ScanNext fills.
constexpr jint kMaxScanRows = 32768;

const RowNative kGet = {.steps = {kTable, kBackgroundFlush, kUser},
                        .invalid = "JNI GetRPC, Invalid Inode %llu.%llu.%llu",
                        .invalidAtDebug = true,
                        .flushCode = EIO};

const RowNative kGetScanner = {.steps = {kTable, kBackgroundFlush, kArguments, kUser},
                               .invalid = "Invalid operation GetScanner on %llu.%llu.%llu"};

const RowNative kScanNext = {.steps = {kTable, kBackgroundFlush, kArguments, kUser},
                             .invalid = "Invalid table for ScanNext %llu.%llu.%llu",
                             .invalidAtDebug = true};

// How long the thread of a GetRPC watches for its reply before it sleeps, in pauses of the
// processor (about 30 ns each): a small reply's watch, and about a microsecond more for each get up
// to kRowsPerRequest, the most rows of one request, since the server reads each row and the RPC
// thread parses it before the caller is woken. A reply of 100 rows comes 60 to 200 microseconds
// after its request, past the small reply's watch, so that without this the caller would sleep in
// every call and wait for a thread wake-up besides.
constexpr unsigned kWatchPausesPerRow = 40;
constexpr jsize kRowsPerRequest = 100;

unsigned GetReplyWatch(jsize gets) {
  return kReplyWatchPauses +
         kWatchPausesPerRow * static_cast<unsigned>(std::min(gets, kRowsPerRequest));
}

// The adapters of the gets of GetRPC, kept by each thread from call to call, so that once a thread
// has made a call as large, its calls allocate nothing for their rows.
struct GetWork {
  // The thread's work area with adapters for `count` gets, out of the thread's keeping until
  // given back; a call made while it is out (none is now) gets a new one.
  static std::unique_ptr<GetWork> Take(size_t count) {
    std::unique_ptr<GetWork> work = std::move(Kept());
    if (work == nullptr) work = std::make_unique<GetWork>();
    work->gets.clear();
    work->gets.reserve(count);
    while (work->adapters.size() < count) work->adapters.push_back(std::make_unique<VornJniGet>());
    return work;
  }

  // Back into the thread's keeping, cut back to kKeep adapters, each keeping no filter and room
  // for a key of the usual size only.
  static void GiveBack(std::unique_ptr<GetWork> work) {
    static constexpr size_t kKeep = 1024;
    if (work->adapters.size() > kKeep) work->adapters.resize(kKeep);
    for (ApiCommonGet* get : work->gets) static_cast<VornJniGet*>(get)->Trim();
    work->gets.clear();
    Kept() = std::move(work);
  }

  std::vector<std::unique_ptr<VornJniGet>> adapters;
  std::vector<ApiCommonGet*> gets;

 private:
  static std::unique_ptr<GetWork>& Kept() {
    thread_local std::unique_ptr<GetWork> kept;
    return kept;
  }
};

HandleTable<Scanner>& Scanners() {
  static HandleTable<Scanner> scanners;
  return scanners;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_GetRPC(JNIEnv* env, jclass, jlong client,
                                                                  jlong table, jobjectArray array,
                                                                  jboolean flushFirst,
                                                                  jboolean multiTablet,
                                                                  jobject user) {
  const Entered entered = EnterRowNative(env, kGet, client, table, user);
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  const std::string name = open.name();
  const jsize count = array != nullptr ? env->GetArrayLength(array) : 0;
  if (count == 0) {
    VORN_ERROR(JniCommon, "No rows specified in the get request");
    return -EINVAL;
  }
  VORN_DEBUG(JniCommon, "-- Enter JNI GetRPC -- table %s, numRows = %lld", name, count);
  std::unique_ptr<GetWork> taken = GetWork::Take(static_cast<size_t>(count));
  GetWork& work = *taken;
  const ScopeGuard given([&] { GetWork::GiveBack(std::move(taken)); });
  // The references that reading the gets makes, and those that preparing their results makes: in
  // one frame that lives until the results are written for a call of up to kReadsKeptUpTo gets,
  // else in frames of a few gets each, and then without preparing.
  const bool readsKept = count <= VornJniGet::kReadsKeptUpTo;
  std::optional<LocalFrame> kept;
  if (readsKept) {
    kept.emplace(env, count * (VornJniGet::kReadRefs + VornJniGet::kPreparedRefs));
    if (!kept->ok()) {
      env->ExceptionClear();
      return -ENOMEM;
    }
  }
  // Every result that the call writes takes its references into these frames.
  FrameChunks results(env, VornJniGet::kResultRefs);
  const VornJniGet::Call call = {.gets = array,
                                 .allKept = VornJniGet::AllOfTheClass(env, array),
                                 .readsKept = readsKept,
                                 .results = &results};
  std::vector<ApiCommonGet*>& gets = work.gets;
  const bool json = open.json();
  {
    FrameChunks reads(env, VornJniGet::kReadRefs);
    for (jsize i = 0; i < count; ++i) {
      if (!readsKept && !reads.Next()) return -ENOMEM;
      VornJniGet& get = *work.adapters[static_cast<size_t>(i)];
      const VornJniGet::Refusal refused = get.Read(env, call, i, json);
      if (refused == VornJniGet::Refusal::kNullElement) {
        VORN_ERROR(JniCommon,
                   "Mismatch in number of rows in a get request received for table %s fid "
                   "%llu.%llu.%llu",
                   name, open.fid());
        break;
      }
      if (refused == VornJniGet::Refusal::kFilter) return -EINVAL;
      if (refused == VornJniGet::Refusal::kConstraint) {
        VORN_ERROR(JniCommon, "Invalid row constraint in get %lld for table %s", i, name);
        return -EINVAL;
      }
      gets.push_back(&get);
    }
  }
  const SlowOp timing;
  const ScopedWaitWatch watch(GetReplyWatch(count));
  // While the request is out, the results' objects and the arrays they are expected to take are
  // made in the frame of the reads, so that the reply finds less to do. That frame is the top one
  // only until the first result is written on this thread: a call of several requests may write
  // the results of one before it first waits, and the references made then would lie in a frame
  // of the results, beyond its room, and go with it before their results are written.
  const ScopedWaitWork prepare([&] {
    if (!readsKept || results.begun()) return;
    for (ApiCommonGet* get : gets) static_cast<VornJniGet*>(get)->Prepare(env);
  });
  const int result =
      multiTablet != JNI_FALSE
          ? apiCommonMultiTabletGet(gets, flushFirst != JNI_FALSE, *open.inode, nullptr)
          : apiCommonGet(gets, flushFirst != JNI_FALSE, *open.inode, nullptr, false, true);
  ForgetIfStale(open, result);
  if (const auto millis = timing.SlowMillis()) {
    VORN_ERROR(JniCommon, "Get() operation for table %s with fid %llu.%llu.%llu took %lld ms", name,
               open.fid(), *millis);
  }
  VORN_DEBUG(JniCommon, "-- Exit JNI GetRPC -- table %s, error = %lld", name, result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_FreeArena(JNIEnv*, jclass, jlong client,
                                                                     jlong table, jlong arena) {
  const OpenTable open = FindTable(client, table);
  if (!open) return -EINVAL;
  VORN_DEBUG(JniCommon, "-- Enter JNI FreeArena -- table %s, sizeof(jlong)=%d", open.name(),
             sizeof(jlong));
  VORN_DEBUG(JniCommon, "-- FreeArena -- table %s", open.name());
  apiCommonFreeArenas(static_cast<uint64_t>(arena));
  VORN_DEBUG(JniCommon, "-- Exit JNI FreeArena -- table %s", open.name());
  return 0;
}

JNIEXPORT jbyteArray JNICALL Java_com_vorn_fs_jni_VornTableTools_GetSchema(JNIEnv* env, jclass,
                                                                           jlong client,
                                                                           jlong table,
                                                                           jlong knownVersion) {
  const OpenTable open = FindTable(client, table);
  if (!open) return nullptr;
  VORN_DEBUG(JniCommon, " -- Enter JNI GetSchema -- table %s", open.name());
  const std::string bytes =
      open.table->GetSerializedSchemaBytes(static_cast<uint64_t>(knownVersion));
  jbyteArray array = nullptr;
  if (!bytes.empty()) {
    array = NewBytes(env, bytes);
    if (array == nullptr) {
      env->ExceptionClear();
      VORN_ERROR(JniCommon, "Failed to allocate jni byte array of size %lld", bytes.size());
    }
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI GetSchema -- table %s", open.name());
  return array;
}

JNIEXPORT jstring JNICALL Java_com_vorn_fs_jni_VornTableTools_GetColumnFamilyName(
    JNIEnv* env, jclass, jlong client, jlong table, jint family, jobject errorValue) {
  const OpenTable open = FindTable(client, table);
  if (!open) {
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return nullptr;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI GetColumnFamilyName -- table %s", open.name());
  const std::optional<std::string> found = apiCommonGetFamilyName(*open.inode, family);
  jstring name = found ? NewString(env, *found) : nullptr;
  if (name == nullptr) {
    env->ExceptionClear();
    FillErrorAndTrailPath(env, errorValue, {.code = ENOENT});
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI GetColumnFamilyName -- table %s, error = %lld", open.name(),
             name == nullptr ? ENOENT : 0);
  return name;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_GetColumnFamilyId(
    JNIEnv* env, jclass, jlong client, jlong table, jstring family, jobject errorValue) {
  const std::optional<std::string> name = ReadString(env, family);
  const OpenTable open = FindTable(client, table);
  if (!open) {
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return 0;
  }
  if (!name) {
    env->ExceptionClear();
    FillErrorAndTrailPath(env, errorValue, {.code = EINVAL});
    return 0;
  }
  VORN_DEBUG(JniCommon, " -- Enter JNI GetColumnFamilyId -- table %s", open.name());
  const Result<int32_t> id = apiCommonGetFamilyId(*open.inode, name->c_str());
  if (!id.ok()) {
    ForgetIfStale(open, id.code());
    FillErrorAndTrailPath(env, errorValue, {.code = id.code()});
  }
  VORN_DEBUG(JniCommon, " -- Exit JNI GetColumnFamilyId -- table %s", open.name());
  return id.ok() ? *id : 0;
}

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornTableTools_GetLastUpdateTime(JNIEnv*, jclass,
                                                                              jlong table) {
  const OpenTable open = FindTable(0, table);
  if (!open) return 0;
  VORN_DEBUG(JniCommon, " -- Enter JNI GetLastUpdateTime -- table %s", open.name());
  const uint64_t time = apiCommonGetLastUpdateTime(*open.inode);
  VORN_DEBUG(JniCommon, " -- Exit JNI GetLastUpdateTime -- table %s", open.name());
  return static_cast<jlong>(time);
}

JNIEXPORT jboolean JNICALL Java_com_vorn_fs_jni_VornTableTools_HasSecondaryIndex(JNIEnv*, jclass,
                                                                                 jlong client,
                                                                                 jlong table) {
  const OpenTable open = FindTable(client, table);
  return open && open.table->flags().has_secondary_index ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornTableTools_GetScanner(JNIEnv* env, jclass,
                                                                       jlong client, jlong table,
                                                                       jobject scan, jobject user) {
  ReadFilter filter;
  JavaRowConstraint constraint;
  const Entered entered =
      EnterRowNative(env, kGetScanner, client, table, user, [&](const OpenTable& open) -> jint {
        if (scan == nullptr) {
          VORN_ERROR(JniCommon, "Invalid scan request for table %s. Empty scan object received.",
                     open.name());
          return -EINVAL;
        }
        filter = jniGetFilterMsg(env, scan, true);
        if (!filter.ok) return -EINVAL;
        constraint = VornJniScan::ReadConstraint(env, scan, open.json());
        return constraint.valid ? 0 : -EINVAL;
      });
  if (entered.refused != 0) {
    if (entered.table && entered.refused == -EIO) {
      VORN_ERROR(JniCommon,
                 "Failing the scanner create operation for table %s because periodic flusher had "
                 "errors on %llu.%llu.%llu",
                 entered.table.name(), entered.table.fid());
    }
    return 0;
  }
  const OpenTable& open = entered.table;
  VORN_DEBUG(JniCommon, "-- Enter JNI GetScanner -- table %s fid = %llu.%llu.%llu", open.name(),
             open.fid());
  VornJniScan adapter(scan, std::move(filter.filter), std::move(constraint));
  std::shared_ptr<Scanner> scanner = apiCommonGetScanner(&adapter, *open.inode);
  const jlong handle = scanner != nullptr ? Scanners().Hold(std::move(scanner)) : 0;
  VORN_DEBUG(JniCommon, "-- Exit JNI GetScanner -- table %s, scanner=%p", open.name(),
             reinterpret_cast<void*>(handle));
  return handle;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_ScanNext(JNIEnv* env, jclass,
                                                                    jlong client, jlong table,
                                                                    jlong scannerHandle, jint rows,
                                                                    jobjectArray array,
                                                                    jobject user) {
  std::shared_ptr<Scanner> scanner;
  const Entered entered =
      EnterRowNative(env, kScanNext, client, table, user, [&](const OpenTable& open) -> jint {
        scanner = Scanners().Find(scannerHandle);
        if (scanner == nullptr) {
          VORN_ERROR(JniCommon, "Invalid Scanner for table %s", open.name());
          return -EINVAL;
        }
        return 0;
      });
  if (entered.refused != 0) return entered.refused;
  const OpenTable& open = entered.table;
  const std::string name = open.name();
  VORN_DEBUG(JniCommon, "-- Enter JNI ScanNext -- table %s, rows = %lld, scanner = %lld", name,
             rows, scannerHandle);
  const jint wanted = rows < 0 ? 0 : rows > kMaxScanRows ? kMaxScanRows : rows;
  const jsize length = array != nullptr ? env->GetArrayLength(array) : 0;
  if (length < wanted) {
    VORN_ERROR(JniCommon, "Mismatch in number of rows in a scan request for table %s", name);
    return -EINVAL;
  }
  {
    FrameChunks checks(env, 1);
    for (jint i = 0; i < wanted; ++i) {
      if (!checks.Next()) return -ENOMEM;
      if (env->GetObjectArrayElement(array, i) == nullptr) {
        VORN_ERROR(JniCommon, "Mismatch in number of rows in a scan request for table %s", name);
        return -EINVAL;
      }
    }
  }
  // Every result that the call writes takes its references into these frames.
  FrameChunks frames(env, VornJniResult::kResultRefs);
  const VornJniResult::Call call = {
      .results = array, .allKept = VornJniResult::AllOfTheClass(env, array), .frames = &frames};
  std::vector<VornJniResult> adapters;
  adapters.reserve(static_cast<size_t>(wanted));
  std::vector<ApiCommonResult*> results;
  for (jint i = 0; i < wanted; ++i) results.push_back(&adapters.emplace_back(call, i));
  const SlowOp timing;
  int returned = 0;
  const int result = apiCommonScanNext(results, *open.inode, *scanner, &returned);
  ForgetIfStale(open, result);
  if (const auto millis = timing.SlowMillis()) {
    VORN_ERROR(JniCommon, "Scan() operation for table %s with fid %llu.%llu.%llu took %lld ms",
               name, open.fid(), *millis);
  }
  VORN_DEBUG(JniCommon,
             "-- Exit JNI ScanNext -- table %s, rows = %lld, scanner = %lld, error = %lld", name,
             returned, scannerHandle, result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_ScannerClose(JNIEnv*, jclass,
                                                                        jlong client, jlong table,
                                                                        jlong scannerHandle) {
  const OpenTable open = FindTable(client, table);
  if (!open) return -EINVAL;
  if (TakeBackgroundFailure(open) != 0) return -EIO;
  std::shared_ptr<Scanner> scanner = Scanners().Take(scannerHandle);
  if (scanner != nullptr) (void)scanner->Close();
  return 0;
}

}  // extern "C"
