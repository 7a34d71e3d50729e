package com.vorn.fs.jni;

/** An incoming call, as {@link RpcNative#waitForRequest} describes it. */
public final class RpcRequest {
  public long binding;
  public long context;
  public byte[] peerIp;
  public int peerPort;
  public int programId;
  public int procedureId;
  public int bindingEpoch;
  public boolean allowsImpersonation;
  public boolean isCrossClusterCall;
  public byte[] credsArray;
  public boolean isLocal;
  public long seqNum;
  public int serverIdx;
}
