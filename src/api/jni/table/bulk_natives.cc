// Bulk loads from Java: rows from put objects, or from records whose families are encoded already.

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "api/jni/fs/java_user.h"
#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "api/jni/table/buffer_view.h"
#include "api/jni/table/handle_table.h"
#include "api/jni/table/java_fields.h"
#include "api/jni/table/jni_put.h"
#include "api/jni/table/table_handle.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/names/cached_paths.h"
#include "java/com_vorn_fs_jni_VornTableTools.h"
#include "rowfmt/rowcol_encoder.h"
#include "table/bulk/bulk_load_row.h"
#include "table/bulk/bulk_loader.h"
#include "table/core/family_delete.h"
#include "table/core/table.h"
#include "table/put/row_encoding.h"

namespace vorn::fs::jni {
namespace {

// The encoded record.
constinit Field kRecKey("key", "[B");
constinit Field kRecFamilyIds("familyIdList", "[I");
constinit Field kRecRecords("recordList", "[Ljava/nio/ByteBuffer;");
constinit Field kRecNumFamilies("nFamilies", "I");

constexpr int64_t kMostRowBytes = 2147483647;

HandleTable<BulkLoader>& Loaders() {
  static HandleTable<BulkLoader> loaders;
  return loaders;
}

// Appends one put as a row: its key, then its families encoded behind it, in `buffer`, which
// grows as the encoding needs.
Status AppendPut(JNIEnv* env, const OpenTable& open, BulkLoader& loader, VornJniPut& put,
                 std::string& buffer) {
  const std::string name = open.name();
  if (put_kind::IsRowDelete(put.getType())) {
    VORN_ERROR(JniCommon,
               "BulkLoaderAppend failed for table %s, error: a bulk load has no row deletes", name);
    return Status(EINVAL);
  }
  if (!put.Check(env, open.json()).ok()) return Status(EINVAL);
  VORN_DEBUG(JniCommon, "BulkLoaderAppend: table %s, numCells = %lld", name, put.getNumCells());
  if (EncodedSizeBound(put) > static_cast<uint64_t>(kMostRowBytes)) {
    VORN_ERROR(JniCommon,
               "BulkLoaderAppend failed for table %s, error: rowSize %d > max supported %d", name,
               EncodedSizeBound(put), kMostRowBytes);
    return Status(E2BIG);
  }
  buffer.clear();
  buffer.append(put.getKey());
  put.releaseKey();
  const uint64_t keyLength = buffer.size();
  VORN_DEBUG(JniCommon, "BulkLoaderAppend: keySize = %d rowTotalBytes %d estEncodedSize %d",
             keyLength, put.getRowSize(), EncodedSizeBound(put));
  uint64_t written = keyLength;
  RowColEncoder encoder([&](std::string_view bytes) {
    buffer.append(bytes);
    written += bytes.size();
  });
  BulkLoadRow row;
  put.setBulkLoadTime(Clock::NowMs());
  put.acquireGlobalReference();
  VORN_TRY(ParseRow(&put, nullptr, &row, &encoder, keyLength, &written, open.json()));
  if (row.familyCount > BulkLoadRow::kMaxFamilies) {
    VORN_ERROR(JniCommon,
               "BulkLoaderAppend failed for table %s, error: %lld families, at most %lld", name,
               row.familyCount, BulkLoadRow::kMaxFamilies);
    return Status(EINVAL);
  }
  row.key = buffer.data();
  row.keyLength = keyLength;
  row.LayOutFamilies(buffer.data() + keyLength);
  const Status appended = loader.AppendRow(row);
  ForgetIfStale(open, appended.code());
  return appended;
}

}  // namespace
}  // namespace vorn::fs::jni

using namespace vorn::fs;
using namespace vorn::fs::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_vorn_fs_jni_VornTableTools_GetBulkLoader(JNIEnv* env, jclass,
                                                                          jlong client, jlong table,
                                                                          jbyteArray uuid,
                                                                          jobject user) {
  const OpenTable open = FindTable(client, table);
  if (!open) {
    VORN_ERROR(JniCommon, "Invalid operation GetBulkLoader on %llu.%llu.%llu", FidForLine(table));
    return 0;
  }
  if (SetUserForRows(env, open, user) != 0) return 0;
  VORN_DEBUG(JniCommon, "-- Enter JNI GetBulkLoader -- table %s fid = %llu.%llu.%llu", open.name(),
             open.fid());
  if (uuid != nullptr) {
    VORN_DEBUG(JniCommon, "TableUuid present for bulkload on table %s, fid = %llu.%llu.%llu",
               open.name(), open.fid());
  }
  auto loader = std::make_shared<BulkLoader>();
  const Status made = loader->Init(*open.client, *open.inode, ReadBytes(env, uuid));
  if (!made.ok()) {
    VORN_ERROR(JniCommon,
               "Failed to init bulkloader for table %s, error = %s(%lld) fid %llu.%llu.%llu",
               open.name(), made, open.fid());
    ForgetIfStale(open, made.code());
    return 0;
  }
  const jlong handle = Loaders().Hold(std::move(loader));
  VORN_DEBUG(JniCommon, "-- Exit JNI GetBulkLoader -- table %s, bulkLoader=%p", open.name(),
             reinterpret_cast<void*>(handle));
  return handle;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_BulkLoaderAppend(
    JNIEnv* env, jclass, jlong client, jlong table, jlong loaderHandle, jobjectArray puts,
    jobject user) {
  const OpenTable open = FindTable(client, table);
  if (!open) {
    VORN_DEBUG(JniCommon, "JNI BulkLoaderAppend, Invalid inode%llu.%llu.%llu", FidForLine(table));
    return EINVAL;
  }
  const std::shared_ptr<BulkLoader> loader = Loaders().Find(loaderHandle);
  if (loader == nullptr) {
    VORN_DEBUG(JniCommon, "JNI BulkLoaderAppend, Invalid bulkLoaderId for table %s", open.name());
    return EINVAL;
  }
  if (const int refused = SetUserForRows(env, open, user); refused != 0) return refused;
  const jsize count = puts != nullptr ? env->GetArrayLength(puts) : 0;
  VORN_DEBUG(JniCommon, " -- Enter BulkLoaderAppend -- table %s bulkLoader=%p", open.name(),
             loader.get());
  if (count == 0) {
    VORN_DEBUG(JniCommon, " -- Exit JNI BulkLoaderAppend -- table %s, error = %lld", open.name(),
               EINVAL);
    return EINVAL;
  }
  std::string buffer;
  int result = 0;
  for (jsize i = 0; i < count && result == 0; ++i) {
    jobject element = env->GetObjectArrayElement(puts, i);
    if (element == nullptr) {
      VORN_ERROR(JniCommon,
                 "BulkLoaderAppend failed for table %s, error: Mismatch in number of rows in a put "
                 "request received fid %llu.%llu.%llu",
                 open.name(), open.fid());
      result = EINVAL;
      break;
    }
    VornJniPut put(env, element);
    result = AppendPut(env, open, *loader, put, buffer).code();
  }
  VORN_DEBUG(JniCommon, " -- Exit BulkLoaderAppend -- table %s bulkLoader %p", open.name(),
             loader.get());
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_BulkLoaderAppendEncoded(
    JNIEnv* env, jclass, jlong, jlong table, jlong loaderHandle, jobjectArray records) {
  const OpenTable open = FindTable(0, table);
  if (!open) {
    VORN_DEBUG(JniCommon, "JNI BulkLoaderAppendEncoded, Invalid inode%llu.%llu.%llu",
               FidForLine(table));
    return EINVAL;
  }
  const std::shared_ptr<BulkLoader> loader = Loaders().Find(loaderHandle);
  if (loader == nullptr) {
    VORN_DEBUG(JniCommon, "JNI BulkLoaderAppendEncoded, Invalid bulkLoaderId for table %s",
               open.name());
    return EINVAL;
  }
  const jsize count = records != nullptr ? env->GetArrayLength(records) : 0;
  int result = 0;
  for (jsize i = 0; i < count; ++i) {
    const LocalRef record(env, env->GetObjectArrayElement(records, i));
    if (!record) {
      VORN_ERROR(JniCommon,
                 "BulkLoaderAppendEncodedEncoded failed for table %s,error: Mismatch in number of "
                 "rows in a put request received fid %llu.%llu.%llu",
                 open.name(), open.fid());
      return EINVAL;
    }
    const std::string key = GetBytes(env, record.get(), kRecKey).value_or("");
    const std::vector<int32_t> ids =
        GetInts(env, record.get(), kRecFamilyIds).value_or(std::vector<int32_t>{});
    const LocalRef list(env, static_cast<jobjectArray>(GetObject(env, record.get(), kRecRecords)));
    const jint families = GetInt(env, record.get(), kRecNumFamilies);
    const jsize listed = list ? env->GetArrayLength(list.get()) : 0;
    if (families < 0 || families > BulkLoadRow::kMaxFamilies ||
        static_cast<size_t>(families) > ids.size() || families > listed) {
      VORN_ERROR(JniCommon, "Invalid record for bulk append operation: %lld families", families);
      return -EINVAL;
    }
    BulkLoadRow row;
    row.key = key.data();
    row.keyLength = key.size();
    const int64_t now = Clock::NowMs();
    std::vector<BufferView> views;
    views.reserve(static_cast<size_t>(families));
    uint64_t total = key.size();
    for (jint f = 0; f < families; ++f) {
      const LocalRef buffer(env, env->GetObjectArrayElement(list.get(), f));
      std::string_view data;
      if (!buffer) {
        data = initJsonCFDeleteBuf();
      } else {
        Result<BufferView> view = BufferView::Of(env, buffer.get());
        if (!view.ok() || (!view->direct() && view->bytes().empty())) {
          VORN_ERROR(JniCommon, "Invalid record for bulk append operation for fam index=%lld", f);
          return -EINVAL;
        }
        views.push_back(*std::move(view));
        data = views.back().bytes();
      }
      BulkLoadRow::Family& family = row.families[row.familyCount++];
      family.familyId = static_cast<uint32_t>(ids[static_cast<size_t>(f)]);
      family.encodedLength = static_cast<uint32_t>(data.size());
      family.data = data.data();
      family.length = data.size();
      family.minTimestamp = now;
      family.maxTimestamp = now;
      total += data.size();
    }
    if (total > static_cast<uint64_t>(kMostRowBytes)) {
      VORN_ERROR(JniCommon,
                 "BulkLoaderAppend failed for table %s, error: rowSize %d > max supported %d",
                 open.name(), total, kMostRowBytes);
      return E2BIG;
    }
    // A failure is kept by the loader too, and comes back from the close.
    result = loader->AppendRow(row).code();
    ForgetIfStale(open, result);
  }
  return result;
}

JNIEXPORT jint JNICALL Java_com_vorn_fs_jni_VornTableTools_BulkLoaderClose(JNIEnv*, jclass, jlong,
                                                                           jlong table,
                                                                           jlong loaderHandle) {
  const OpenTable open = FindTable(0, table);
  if (!open) return -EINVAL;
  const std::shared_ptr<BulkLoader> loader = Loaders().Take(loaderHandle);
  if (loader == nullptr) return -EINVAL;
  VORN_DEBUG(JniCommon,
             "-- Enter JNI BulkLoaderClose -- table %s fid = %llu.%llu.%llu bulkLoader=%p",
             open.name(), open.fid(), loader.get());
  const Status result = loader->FinishBulkLoad();
  loader->ReleaseMem();
  VORN_DEBUG(JniCommon,
             "-- Exit JNI BulkLoaderClose -- table %s fid = %llu.%llu.%llu bulkLoader=%p",
             open.name(), open.fid(), loader.get());
  return result.code();
}

}  // extern "C"
