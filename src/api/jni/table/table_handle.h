#pragma once

// The checks and steps that every row native of a table takes before and after its operation.

#include <jni.h>

#include <string>

#include "base/fid.h"
#include "base/status.h"

namespace vorn::fs {
class Inode;
class Table;
class VorClient;
}  // namespace vorn::fs

namespace vorn::fs::jni {

// An open table as a native sees it. Null members for a handle that is not one.
struct OpenTable {
  VorClient* client = nullptr;
  Inode* inode = nullptr;
  Table* table = nullptr;

  explicit operator bool() const { return inode != nullptr && table != nullptr; }
  bool json() const;
  std::string name() const;
  const Fid& fid() const;
};

// The table behind a handle that Java holds, when it is an open table (a table or an index
// table's inode with its table state); empty otherwise. The client handle is looked up too, and
// the table's own client stands in for one that Java does not hold.
OpenTable FindTable(jlong clientHandle, jlong tableHandle);

// The file id of a handle for a line that names a refused one: zeros when it names no file.
Fid FidForLine(jlong tableHandle);

// Takes the failure that a flush of the table's buffered puts recorded, which is then cleared.
int TakeBackgroundFailure(const OpenTable& table);

// After a row operation: a stale table drops its path from the client's caches, so that the next
// open resolves it again.
void ForgetIfStale(const OpenTable& table, int code);

// Sets the thread's user from the Java object; its failure, logged, or 0.
int SetUserForRows(JNIEnv* env, const OpenTable& table, jobject user);

}  // namespace vorn::fs::jni
