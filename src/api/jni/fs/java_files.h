#pragma once

// The open files that Java holds, by the address of their inode: once for each open that gave the
// handle, until the matching close. Any thread.

#include <jni.h>

#include "file/inode/inode_ref.h"

namespace vorn::fs::jni {

jlong HoldFileForJava(InodeRef inode);

// One of the holds, for closing; empty for a handle that Java does not hold. Both refuse every
// handle in a child forked after the first connect, as JavaClient does.
InodeRef TakeFileFromJava(jlong handle);

// Null for a handle that Java does not hold.
Inode* JavaFile(jlong handle);

// An InodeAttributes object for the file, or null with a log line.
jobject createInodeAttr(JNIEnv* env, jclass inodeAttributes, Inode& inode, jlong handle);

// Holds an open file for Java and makes its InodeAttributes object. Without the object Java could
// not close the file, so then it is closed here and the result is null.
jobject GiveFileToJava(JNIEnv* env, InodeRef file);

// Writes the file's ids, sizes, compression and handle into the fields of an InodeAttributes
// object, or of any object whose class has them.
void FillInodeAttr(JNIEnv* env, jobject attributes, Inode& inode, jlong handle);

}  // namespace vorn::fs::jni
