package com.vorn.fs.jni;

/** A scan from startRow up to stopRow (empty: open), with an optional serialized filter. */
public final class VornScan {
  public byte[] startRow = new byte[0];
  public byte[] stopRow = new byte[0];
  public VornRowConstraint rowConstraint;
  public byte[] filter;
  public int batch;
  public int caching;
  /** Flush the table's buffered puts first. */
  public boolean shouldFlush;
  public boolean shouldDecompress;
}
