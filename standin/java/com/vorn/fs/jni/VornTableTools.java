package com.vorn.fs.jni;

import java.nio.ByteBuffer;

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

  // Documents of document tables. Key, records and condition are buffers that hold just their
  // content: a direct buffer its whole capacity, a heap buffer what lies between its position and
  // its limit. The i-th record is the document of the family familyIds[i]; a null one removes the
  // family. projection is a serialized row constraint, or null.

  /** Replaces the document, or with isDelete deletes it, when the condition holds. */
  public static native int CheckAndReplaceOrDeleteRPC(
      long client, long table, ByteBuffer key, ByteBuffer[] records, int[] familyIds,
      byte[] projection, ByteBuffer condition, boolean flush, boolean isDelete,
      VornUpdateResult result, VornUserInfo user);

  /** Applies the mutation records to the document when the condition holds. */
  public static native int CheckAndMutateRPC(
      long client, long table, ByteBuffer key, ByteBuffer[] records, int[] familyIds,
      byte[] projection, ByteBuffer condition, boolean flush, VornUpdateResult result,
      VornUserInfo user);

  public static native int UpdateRecordRPC(
      long client, long table, ByteBuffer key, ByteBuffer[] records, int[] familyIds,
      byte[] projection, boolean flush, VornUpdateResult result, VornUserInfo user);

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

  // Bulk loads, into a table whose bulk-load attribute is set.

  /** A loader handle, or 0. */
  public static native long GetBulkLoader(
      long client, long table, byte[] tableUuid, VornUserInfo user);

  /** Appends the puts' rows, in key order; a row delete is refused with 22. */
  public static native int BulkLoaderAppend(
      long client, long table, long loader, VornPut[] puts, VornUserInfo user);

  /** Appends rows whose family documents are encoded already; a null document deletes its family. */
  public static native int BulkLoaderAppendEncoded(
      long client, long table, long loader, VornEncodedRecord[] records);

  /** Finishes the load and gives back its first failure. */
  public static native int BulkLoaderClose(long client, long table, long loader);

  // Secondary indexes.

  /**
   * Follows the indexes over the ranges [startKeys[i], endKeys[i]) (an empty end: the end of the
   * table) up to putTime; the tracker's jniPtr receives the handle. 1 for arrays of different
   * lengths.
   */
  public static native int CreateJNISyncStateTracker(
      long client, long table, VornIndexSyncTracker tracker, byte[][] startKeys, byte[][] endKeys,
      long putTime);

  /** Writes haveIndexesSynced and estimatedWaitMs (Long.MAX_VALUE once synced). */
  public static native int CheckIndexSyncState(VornIndexSyncTracker tracker, long handle);

  public static native int ReleaseJNISyncStateTracker(long handle);

  public static native boolean HasSecondaryIndex(long client, long table);
}
