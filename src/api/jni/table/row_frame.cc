/*
 * Walks the list of steps in a native's descriptor and stops at the first one that refuses the
 * call. The table is looked up once, before the first step, and the later steps share that result.
 * A `refused` of 0 after the last step means that the native may go on; another value is the code
 * to return.
 */
#include "api/jni/table/row_frame.h"

#include <cerrno>

#include "base/trace.h"

namespace vorn::fs::jni {

Entered EnterRowNative(JNIEnv* env, const RowNative& native, jlong client, jlong table,
                       jobject user, const std::function<jint(const OpenTable&)>& arguments) {
  Entered entered;
  entered.table = FindTable(client, table);
  const OpenTable& open = entered.table;
  for (const RowStep step : native.steps) {
    switch (step) {
      case RowStep::kTable:
        if (open) break;
        if (native.invalidAtDebug) {
          VORN_DEBUG(JniCommon, native.invalid, FidForLine(table));
        } else {
          VORN_ERROR(JniCommon, native.invalid, FidForLine(table));
        }
        entered.refused = native.invalidCode;
        return entered;
      case RowStep::kArguments:
        if (arguments) entered.refused = arguments(open);
        if (entered.refused != 0) return entered;
        break;
      // `json()`, the flush check and the user step all go through the table's pointers, so a
      // descriptor must list kTable before them.
      case RowStep::kKind:
        if ((native.kind == KindRule::kCellsOnly && open.json()) ||
            (native.kind == KindRule::kDocumentsOnly && !open.json())) {
          VORN_ERROR(JniCommon, native.wrongKind, open.name());
          entered.refused = -EOPNOTSUPP;
          return entered;
        }
        break;
      case RowStep::kBackgroundFlush:
        // Taking the failure also clears it, so one failed flush refuses one call.
        if (TakeBackgroundFailure(open) != 0) {
          entered.refused = native.flushCode;
          return entered;
        }
        break;
      case RowStep::kUser:
        entered.refused = SetUserForRows(env, open, user);
        if (entered.refused != 0) return entered;
        break;
    }
  }
  return entered;
}

}  // namespace vorn::fs::jni
