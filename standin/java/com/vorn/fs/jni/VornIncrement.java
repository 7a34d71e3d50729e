package com.vorn.fs.jni;

/**
 * Adds deltas[i] to the i-th column of rowConstraint, in its order; newValues and timestamp hold
 * the outcome.
 */
public final class VornIncrement {
  public byte[] key;
  public VornRowConstraint rowConstraint;
  public long[] deltas;
  public long[] newValues;
  public long timestamp;
}
