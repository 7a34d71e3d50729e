package com.vorn.fs.jni;

/** The outcome of a document update. */
public final class VornUpdateResult {
  public int status;
  public boolean conditionSuccess = true;
  public int numSuccess;
  public int numFailed;
  public byte opType;
}
