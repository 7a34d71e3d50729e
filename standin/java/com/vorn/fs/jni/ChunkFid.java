package com.vorn.fs.jni;

/** The chunk that the last read of a file found, kept so that the next one need not ask. */
public final class ChunkFid {
  public int cid;
  public int cinum;
  public int uniq;
  public long offset = -1; // The chunk's index; -1 for none.
}
