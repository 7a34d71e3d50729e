package com.vorn.fs.jni;

/**
 * The outcome of a commit: its partitions, the offsets stored for them, their metadata texts
 * (empty when none was given) and 0 or the error.
 */
public interface QuorelCommitCallback {
  void onComplete(NativeData partitions, long[] offsets, String[] metadata, int error);
}
