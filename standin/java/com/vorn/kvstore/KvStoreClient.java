package com.vorn.kvstore;

/**
 * The client of a namespace of key-value stores: files of type 5 whose records the file server
 * keeps ordered by a key type (1 unsigned int, 2 long, 3 bytes). Paths start at the namespace's
 * root, the root directory of the container that the process's first open names. Statuses are 0
 * or a code; the calls act as the client's default user.
 */
public final class KvStoreClient {
  static {
    System.loadLibrary("VornClient");
  }

  private KvStoreClient() {}

  /**
   * The handle of the cluster's key-value client, which talks to the one file server that the
   * serialized Server message names, or 0. With a port other than 0 that server's first address
   * with the port is also the cluster's CLDB. An open that names another root container than the
   * first open did is refused, unless the cluster's client exists already.
   */
  public static native long OpenClientWithCid(
      String cluster, int rootCid, byte[] server, int port, int rpcThreads, String coreSiteXml);
  public static native void CloseClient(long client);

  /** Keeps the container's location from being dropped, or lets it be. Always 0. */
  public static native int setNoDelete(long client, int cid, boolean noDelete);

  /** Makes the store, and the directories above it that are missing, with the mode. */
  public static native int create(long client, String path, int mode, int keyType);
  public static native int createdirs(long client, String path, int mode);

  /** The store's file id as a serialized FidMsg, or null. */
  public static native byte[] lookup(long client, String path);

  /** The key type, or 0 on failure; the file id is a serialized FidMsg. */
  public static native int gettype(long client, byte[] fid);

  /** The file type, or 0 on failure. */
  public static native int getfiletype(long client, byte[] fid);

  /** Removes a store; any other file is left, with an error. */
  public static native int remove(long client, String path);

  /** Into an existing directory the store keeps its name. */
  public static native int rename(long client, String source, String destination);

  /** "FATAL", "ERROR", "WARN", "INFO", "DEBUG" or "DEFAULT", in any case; others are ignored. */
  public static native void setLogLevel(String level);
}
