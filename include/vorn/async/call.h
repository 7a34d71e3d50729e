#pragma once

// What all entries under vorn/async/ have in common.
//
// An entry may be called on any thread and never waits. It copies its inputs; its outputs must stay
// valid until the call-back. It acts for the user in `creds`, or with null for the calling
// thread's. The call-back runs exactly once: before the entry returns if there is nothing to wait
// for, and else on one of the library's dispatch threads, which it must not block. In a child that
// the process forks after its first connect, every entry calls back at once with ENOTRECOVERABLE.

#include "vorn/export.h"

namespace vorn::fs {

class CredentialsMsg;
class FidMsg;
class Inode;
class VorClient;

// `err` is 0, an errno value or one of the system's own codes.
using AsyncCallback = void (*)(void* arg, int err);

}  // namespace vorn::fs
