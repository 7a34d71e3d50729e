package com.vorn.fs.jni;

/** A wait for the secondary indexes of a table; see VornTableTools.CreateJNISyncStateTracker. */
public final class VornIndexSyncTracker {
  public long jniPtr;
  public boolean haveIndexesSynced;
  public long estimatedWaitMs;
}
