/*
 * Turns the handles that Java holds into an open table and carries out the small steps that row
 * natives share. FindTable fills all three pointers or none, so a result that tests true can be
 * used by the other functions. The accessors and steps that take an OpenTable do not test it
 * again.
 */
#include "api/jni/table/table_handle.h"

#include <cerrno>
#include <cstdlib>

#include "api/jni/fs/java_clients.h"
#include "api/jni/fs/java_files.h"
#include "api/jni/fs/java_user.h"
#include "base/error_text.h"
#include "base/trace.h"
#include "client/vor_client.h"
#include "file/inode/inode.h"
#include "file/names/cached_paths.h"
#include "proto/common.pb.h"
#include "table/core/table.h"

namespace vorn::fs::jni {

bool OpenTable::json() const { return table->flags().json; }
std::string OpenTable::name() const { return table->name(); }
const Fid& OpenTable::fid() const { return inode->fid(); }

OpenTable FindTable(jlong clientHandle, jlong tableHandle) {
  Inode* inode = JavaFile(tableHandle);
  if (inode == nullptr) return {};
  const VorClntFileAttr attributes = inode->attributes();
  // Other files are turned away by type and subtype before table state is looked for.
  if (attributes.type != FTKvstore ||
      (attributes.subtype != FSTKvTable && attributes.subtype != FSTKvIndexTable)) {
    return {};
  }
  Table* table = inode->FindAttached<Table>();
  if (table == nullptr) return {};
  VorClient* client = JavaClient(clientHandle);
  // The inode's own client steps in, so `client` is set whenever the table is.
  if (client == nullptr) client = &inode->client();
  return {.client = client, .inode = inode, .table = table};
}

Fid FidForLine(jlong tableHandle) {
  const Inode* inode = JavaFile(tableHandle);
  return inode != nullptr ? inode->fid() : Fid{};
}

int TakeBackgroundFailure(const OpenTable& table) {
  return table.table->check_and_clear_periodic_flush();
}

void ForgetIfStale(const OpenTable& table, int code) {
  // `abs` accepts the code in either sign.
  if (std::abs(code) != ESTALE) return;
  table.client->Attached<CachedPaths>().DeletePathFromCache(table.name());
}

int SetUserForRows(JNIEnv* env, const OpenTable& table, jobject user) {
  const Status set = SetThreadUser(env, *table.client, user);
  if (set.ok()) return 0;
  // The code is worked out before logging, and the same value is logged and returned.
  const int code = UserFailureResult(set);
  VORN_ERROR(JniCommon, "Error setting thread user: %s(%lld)", ErrorText(std::abs(code)), code);
  return code;
}

}  // namespace vorn::fs::jni
