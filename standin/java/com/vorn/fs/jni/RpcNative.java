package com.vorn.fs.jni;

import com.vorn.security.VornSecurityAuthException;
import com.vorn.security.VornSecurityException;

/**
 * The RPC transport, for calling and for serving programs with serialised messages. A binding is
 * good for the life of the process, a context until its one reply or rejection.
 */
public final class RpcNative {
  static {
    System.loadLibrary("VornClient");
  }

  private RpcNative() {}

  // Starting an instance gives its port, or a negated code.

  public static native int init(int port, String cluster);
  public static native int initServer(int instance, int port, String cluster);
  public static native int initAndExport(int port, String cluster, int[] programIds);
  public static native int initAndExportServer(
      String processName, int instance, int port, String cluster, int[] programIds,
      long ipStatBuffer, int ipStatLength);

  // Statistics, kept in native memory that the caller provides.

  public static native void initializeRpcGuts(long statsBlock);
  public static native int getIPStatSize();
  public static native long copyRpcSlabInfo();
  public static native void shrinkSlabs();

  // Bindings. An address is 4 or 16 bytes; 0 means that no binding was made.

  public static native long createBindingFor(byte[] ip, int port, String cluster, int keyType);
  public static native long createBindingFor2(
      byte[] ip, int port, String cluster, int keyType, int flags);
  public static native long createBindingOnServerFor(
      byte[] ip, int port, String cluster, int keyType, int instance);
  public static native long createBindingForIps(byte[][] ips, int port, String cluster, int keyType);
  public static native long createBindingForIps2(
      byte[][] ips, int port, String cluster, int keyType, int flags);
  public static native long createBindingForIpsWithSrcPort(
      byte[][] ips, int port, int srcPort, String cluster, int keyType);
  public static native long createBindingForIpsWithSrcPort2(
      byte[][] ips, int port, int srcPort, String cluster, int keyType, int flags);

  /** The peer's lowest IPv4 address in the upper half, and its port in the lower. */
  public static native long getIpPortFromBinding(long binding);

  public static native void doNotTimeout(long binding);
  public static native void setAllowImpersonation(long binding);
  public static native int closeBinding(long binding);

  /** Waits for the reply's body. Null for an empty one, and for a failure other than a ticket's. */
  public static native byte[] sendRequest(long binding, int program, int procedure, byte[] request)
      throws VornSecurityException, VornSecurityAuthException;

  // Serving.

  public static native int registerProgramId(int programId, int instance);

  /** Waits for a call, describes it in {@code request} and returns its body. */
  public static native byte[] waitForRequest(Object request, int instance);

  /** The serialised ticket with which the peer of a binding authenticated itself, or null. */
  public static native byte[] getTicketFromContext(long binding);

  public static native void sendReply(long binding, long context, byte[] reply);
  public static native int sendReplyAsync(long binding, long context, byte[] reply, boolean failed);
  public static native int rejectCall(long binding, long context);
}
