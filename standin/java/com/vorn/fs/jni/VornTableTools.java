package com.vorn.fs.jni;

/**
 * The row operations of tables. A client handle is VornClient's; a table handle is one that
 * VornClient.opentable or opentablewithfid gave, good until VornClient.closeFile. Each call sets
 * the calling thread's user from its user object (null: the process's user) where it takes one.
 *
 * <p>Results are codes: 0 for success. Both signs mean failure: the argument checks of most calls
 * give a negated errno value, PutOrDeleteRPC and the server's refusals a positive one. A call that
 * follows a failed background flush of buffered puts fails once with EIO (5, or -5).
 */
public final class VornTableTools {
  static {
    System.loadLibrary("VornClient");
  }

  private VornTableTools() {}

  // Writes.

  /** Flushes the table's buffered puts. */
  public static native int FlushPuts(long client, long table);

  /**
   * Hands the puts over: synchronous ones are written before the call returns, asynchronous and
   * buffered ones complete through done(). flush sends what they went into at once, block waits
   * for that, rowMut takes them all as mutations of the first put's row.
   */
  public static native int PutOrDeleteRPC(
      long client, long table, VornPut[] puts, boolean block, boolean flush, boolean rowMut,
      VornUserInfo user);

  /** With needResult the cells' value fields receive the appended values. */
  public static native int AppendRPC(
      long client, long table, VornPut put, boolean needResult, boolean flush, VornUserInfo user);

  public static native int IncrementRPC(
      long client, long table, VornIncrement increment, boolean flush, VornUserInfo user);

  /**
   * Applies the put when the cell (family, column) holds value, or without a value is absent;
   * sets the put's status to 1 when it was applied.
   */
  public static native int CheckAndPutOrDeleteRPC(
      long client, long table, byte[] key, boolean hasFamily, int family, byte[] column,
      byte[] value, VornPut put, boolean flush, VornUserInfo user);

  /**
   * Applies the puts of one row when the constraint's columns are present (checkAbsent: absent)
   * and the filter holds; the first put's status is 1 when they were applied.
   */
  public static native int UpdateAndGetRPC(
      long client, long table, byte[] key, boolean useCf, boolean checkAbsent,
      VornRowConstraint constraint, byte[] filter, VornPut[] puts, boolean flush,
      VornUserInfo user);

  // Reads.

  /** Fills each get's result. A failed filter gives -22 before anything is sent. */
  public static native int GetRPC(
      long client, long table, VornGet[] gets, boolean flushFirst, boolean multiTablet,
      VornUserInfo user);

  /** Gives back what arenaAddr of a get named. */
  public static native int FreeArena(long client, long table, long arena);

  /** The serialized schema, when the table's is newer than knownVersion; else null. */
  public static native byte[] GetSchema(long client, long table, long knownVersion);

  public static native String GetColumnFamilyName(
      long client, long table, int family, Object errorValue);

  public static native int GetColumnFamilyId(
      long client, long table, String family, Object errorValue);

  public static native long GetLastUpdateTime(long table);

  // Scans.

  /** A scanner handle, or 0. */
  public static native long GetScanner(long client, long table, VornScan scan, VornUserInfo user);

  /**
   * Fills results[0..] with at most rows rows (32768 at most); those past the end of the scan are
   * left as they were, so a caller clears them first.
   */
  public static native int ScanNext(
      long client, long table, long scanner, int rows, VornResult[] results, VornUserInfo user);

  public static native int ScannerClose(long client, long table, long scanner);

  // Secondary indexes.

  public static native boolean HasSecondaryIndex(long client, long table);
}
