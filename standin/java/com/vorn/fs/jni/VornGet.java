package com.vorn.fs.jni;

/**
 * The read of one row into result. filter is a serialized filter message, or null. After a
 * successful GetRPC the first get of the array holds in arenaAddr the memory of the whole call,
 * which FreeArena gives back.
 */
public final class VornGet {
  public byte[] key;
  public VornRowConstraint rowConstraint = new VornRowConstraint();
  public VornResult result = new VornResult();
  public byte[] filter;
  public boolean isEncodedResult;
  public long arenaAddr;
}
