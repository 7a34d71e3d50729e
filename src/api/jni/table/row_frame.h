#pragma once

// The steps that the row natives take before their operation, in an order and with codes that
// each native's descriptor gives: the table check, the native's own argument checks, the table
// kind, the failure of a background flush, and the thread's user.

#include <jni.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "api/jni/table/table_handle.h"

namespace vorn::fs::jni {

enum class RowStep { kTable, kArguments, kKind, kBackgroundFlush, kUser };

enum class KindRule { kAny, kCellsOnly, kDocumentsOnly };

struct RowNative {
  std::vector<RowStep> steps;
  // Logged with the table's file id when the handle is not an open table.
  const char* invalid = nullptr;
  bool invalidAtDebug = false;
  jint invalidCode = -22;
  KindRule kind = KindRule::kAny;
  const char* wrongKind = nullptr;  // Logged with the table's name.
  jint flushCode = -5;
};

// The outcome of the steps: the table, or the code that the native returns at once.
struct Entered {
  OpenTable table;
  jint refused = 0;
};

// `arguments` returns 0, or the code that refuses the call after logging why.
Entered EnterRowNative(JNIEnv* env, const RowNative& native, jlong client, jlong table,
                       jobject user,
                       const std::function<jint(const OpenTable&)>& arguments = nullptr);

}  // namespace vorn::fs::jni
