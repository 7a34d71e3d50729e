package com.vorn.fs.jni;

/** Where a file native reports how it went. */
public final class JNIErrorValue {
  public int error;
  public int securityPolicyId;
  public long fileptr;
  public String trailpath;
  public String fid;
}
