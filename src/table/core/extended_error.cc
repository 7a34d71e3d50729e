/*
 * Replaces a call's status with the server's extended code, leaving both outputs untouched unless
 * it returns true.
 */
#include "table/core/extended_error.h"

#include "proto/error.pb.h"

namespace vorn::fs {

bool TakeExtendedError(const ExtendedError& carried, ExtendedError* out, Status* result) {
  if (out == nullptr || !carried.has_ecode() || carried.ecode() == ErrNoError) return false;
  *result = Status(carried.ecode());
  *out = carried;
  return true;
}

}  // namespace vorn::fs
