#pragma once

// The clients that Java holds. Java names a client by its address, and holds it once for each open
// that gave it until the matching close. Any thread.

#include <jni.h>

#include <optional>
#include <string>

#include "client/client_handle.h"

namespace vorn::fs::jni {

// Holds the client once more, and gives its handle. A string is kept from the first open that
// brings one.
jlong HoldForJava(ClientHandle client, std::optional<std::string> kept);

// Lets go of one hold; nothing for a handle that Java does not hold.
void ReleaseForJava(jlong handle);

// Null for a handle that Java does not hold, and for every handle in a child forked after the
// first connect, which cannot use the library.
VorClient* JavaClient(jlong handle);

// What the first open that had one gave; empty without.
std::string KeptString(jlong handle);

}  // namespace vorn::fs::jni
