package com.vorn.fs.jni;

/** How a tier operation went. */
public final class JNIFileTierStatus {
  public final int status;
  public final String gateway;
  public final long shaHigh;
  public final long shaLow;
  public final long uniq;
  public final String message;
  public final int completedFids;
  public final int failedFids;
  public final int totalFids;
  public final int otherFids;

  public JNIFileTierStatus(
      int status, String gateway, long shaHigh, long shaLow, long uniq, String message,
      int completedFids, int failedFids, int totalFids, int otherFids) {
    this.status = status;
    this.gateway = gateway;
    this.shaHigh = shaHigh;
    this.shaLow = shaLow;
    this.uniq = uniq;
    this.message = message;
    this.completedFids = completedFids;
    this.failedFids = failedFids;
    this.totalFids = totalFids;
    this.otherFids = otherFids;
  }
}
