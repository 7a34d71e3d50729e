#pragma once

// A child that a process forks has none of the library's threads, and its parent's connections
// belong to the parent. So once the process has started up for its first connection, the library
// refuses all work in any child that it forks: at once, and with a line in the log that says why.
// A child forked before that start-up is not concerned.

#include <cerrno>

#include "base/status.h"

namespace vorn::fs {

// What every entry fails with in such a child.
inline constexpr int kErrForkedChild = ENOTRECOVERABLE;

// Children forked from now on are refused. Any thread; more calls change nothing.
void RefuseForkedChildren();

// kErrForkedChild in a child forked after RefuseForkedChildren, else success. Never waits.
Status CheckNotForkedChild();

}  // namespace vorn::fs
