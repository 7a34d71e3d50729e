package com.vorn.security;

/**
 * Ciphers, keys and tickets. Tickets cross as serialised messages. A native that takes a {@link
 * MutableErr} fails by returning null with the code in it; one that returns an int gives 0 or a
 * code.
 */
public final class JNISecurity {
  public static final int CLDB_KEY = 0;
  public static final int SERVER_KEY = 1;
  public static final int CLUSTER_KEY = 3;

  /** Receives the code of a failure. */
  public static final class MutableErr {
    private int value;

    public void SetValue(int value) {
      this.value = value;
    }

    public int GetValue() {
      return value;
    }
  }

  static {
    System.loadLibrary("VornClient");
  }

  private JNISecurity() {}

  public static native int Initialize();

  // The options of the clusters file. Asking before parsing is done is an illegal argument.

  public static native boolean IsSecurityEnabled(String cluster);
  public static native boolean IsKerberosEnabled(String cluster);
  public static native boolean IsReplayDetectionDisabled(String cluster);
  public static native int GetCldbHttpsPort(String cluster);
  public static native String GetCldbPrincipal(String cluster);
  public static native String GetClusterOption(String cluster, String key);
  public static native int SetClusterOption(String cluster, String key, String value);
  public static native boolean IsParsingDone();
  public static native void SetParsingDone();

  // Ciphers. The two generators throw SecurityException rather than give what is not random.

  public static native long GenerateRandomNumber();
  public static native void GenerateRandomBlock(byte[] block);
  public static native int GetEncryptedSize(int size);
  public static native int GetDecryptedSize(int size);
  public static native byte[] Encrypt(byte[] key, byte[] data, MutableErr err);
  public static native byte[] Decrypt(byte[] key, byte[] data, MutableErr err);
  public static native byte[] GetHash(int type, byte[] data);
  public static native byte[] EncodeDataForWritingToKeyFile(byte[] data, MutableErr err);
  public static native byte[] DecodeDataFromKeyFile(byte[] data, MutableErr err);

  // Server keys.

  public static native int SetKeyFileInternal(int keyType, String path);
  public static native int SetKeyInternal(int keyType, byte[] key);
  public static native byte[] GetKeyInternal(int keyType, MutableErr err);
  public static native int PopulateServerKeyAndTicket(long[] cldbBindings, String cluster);
  public static native boolean IsHSMFeatureEnabled();
  public static native boolean DoesDareKeyExist();
  public static native byte[] GetKeyFromHSMInternal(int keyType, MutableErr err);

  // Issuing and opening tickets. Times are in seconds.

  public static native byte[] GenerateTicketAndKeyInternal(
      int keyType, String userName, int uid, int[] gids, int[] extraIds, long expiryTime,
      long maxRenewalDuration, boolean revocable, boolean canImpersonate, boolean auxFlag2,
      boolean auxFlag1, byte[][] ips, int[] idListA, int[] idListB, boolean auxFlag3,
      long capabilities, MutableErr err);

  public static native byte[] GenerateTicketAndKeyUsingServerKeyInternal(
      int keyType, byte[] serverKey, String userName, int uid, int[] gids, long expiryTime,
      long maxRenewalDuration, boolean revocable, long capabilities, MutableErr err);

  public static native byte[] CloneAndGenerateTicket(
      int keyType, byte[] ticketAndKey, long expiryTime, long maxRenewalDuration,
      boolean revocable, MutableErr err);

  public static native byte[] RenewTicketAndKeyInternal(
      int keyType, byte[] ticketAndKey, int[] gids, long expiryTime, MutableErr err);

  public static native byte[] DecryptTicketInternal(byte[] sealed, MutableErr err);
  public static native byte[] DecryptTicketInternal2(byte[] sealed, MutableErr err, int peerIpv4);

  // The tickets that the process holds.

  public static native String GetUserTicketAndKeyFileLocation();
  public static native int SetTicketAndKeyFileInternal(String path);
  public static native int SetTicketAndKeyInternal(int keyType, String cluster, byte[] ticketAndKey);
  public static native byte[] GetTicketAndKeyForClusterInternal(
      int keyType, String cluster, MutableErr err);
  public static native int UseClusterTicketAsServerTicketInternal();

  // The blacklist. Times are in milliseconds.

  public static native void BlacklistAndCloseConnections(int[] uids, long[] times, boolean replace);
  public static native void RemoveFromBlacklist(int[] uids);
}
