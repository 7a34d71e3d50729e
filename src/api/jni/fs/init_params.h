#pragma once

#include <jni.h>

#include "config/init_params.h"

namespace vorn::fs::jni {

// The settings that a Java parameters object carries, over the built-in ones. A field that its
// class lacks ends the reading, with a log line and a Java exception cleared; the settings not read
// by then keep their built-in values. A null object changes nothing.
VorClientInitParams ReadInitParams(JNIEnv* env, jobject params);

}  // namespace vorn::fs::jni
