package com.vorn.fs.jni;

/**
 * The file client of a cluster. A client handle is a long, 0 for none; it stays good until the
 * last close of the opens that gave it. Failures are reported in an error value, an object with
 * the fields "error" (int), "securityPolicyId" (int), "fileptr" (long), "trailpath" and "fid"
 * (String).
 */
public final class VornClient {
  static {
    System.loadLibrary("VornClient");
  }

  private VornClient() {}

  // Opening and closing. An open of a cluster that the clusters file names gives the handle that
  // the cluster's earlier opens gave; otherwise the client is made from the CLDB list: one raw
  // IPv4 or IPv6 address per element, the port of each, and how many addresses each CLDB has.

  public static native long OpenClient2(
      String cluster, byte[][] cldbAddresses, int[] ports, long[] addressesPerCldb, String kept,
      boolean creationFlag, VorClientInitParams params, String javaBuildVersion,
      String javaPatchVersion, boolean refuseOnMismatch, Object errorValue);
  public static native void CloseClient(long client);

  /** From now on the client resolves users and groups from this host's database alone. */
  public static native void forceLocalResolution(long client);

  // Without effect here: the users of this platform have ids.

  public static native int initSpoofedUser(String user, int uid, String group, int gid);
  public static native void cleanup();

  // The read-ahead pages of the memory shared with the local file server.

  public static native int getNumRAPages();
  public static native int getNumAvailRAPages();
}
