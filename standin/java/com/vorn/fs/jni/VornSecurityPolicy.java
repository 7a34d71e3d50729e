package com.vorn.fs.jni;

/** A security policy that the client knows by name. */
public final class VornSecurityPolicy {
  public final int policyID;
  public final String policyName;

  public VornSecurityPolicy(int policyID, String policyName) {
    this.policyID = policyID;
    this.policyName = policyName;
  }
}
