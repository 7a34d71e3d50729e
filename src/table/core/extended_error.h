#pragma once

#include "base/status.h"

namespace vorn::fs {

class ExtendedError;

// After a failed administration request whose reply carries an extended error: when the caller gave
// a place for it and it holds a code, that code takes the place of `result` and the error is copied
// out. Returns whether it did.
bool TakeExtendedError(const ExtendedError& carried, ExtendedError* out, Status* result);

}  // namespace vorn::fs
