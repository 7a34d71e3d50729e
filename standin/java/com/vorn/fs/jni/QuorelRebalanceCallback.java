package com.vorn.fs.jni;

/** Partitions given to a consumer and taken from it; called on the library's threads. */
public interface QuorelRebalanceCallback {
  void onPartitionsAssigned(NativeData partitions);

  void onPartitionsRevoked(NativeData partitions);
}
