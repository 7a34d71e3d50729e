package com.vorn.fs.jni;

import java.nio.ByteBuffer;

/**
 * A row mutation: a put or a delete, of the kind that type names. The cells go family after
 * family in keyvals, in the order of families; a document table's put gives one encoded document
 * per family in encBuffers instead, a null element deleting the family.
 *
 * <p>An asynchronous or buffered put learns its outcome later: done() runs on a thread of the
 * library once per flush, on the first put of those that the flush completed, which alone carries
 * the status; next leads from it to each of the others, and is null on the last.
 */
public class VornPut {
  public static final byte TYPE_PUT_ROW = 0;
  public static final byte TYPE_PUT_ROW_ASYNC = 1;
  public static final byte TYPE_PUT_ROW_BUFFERED = 2;
  public static final byte TYPE_DELETE_ROW = 17;
  public static final byte TYPE_DELETE_ROW_ASYNC = 18;
  public static final byte TYPE_DELETE_ROW_BUFFERED = 19;
  public static final byte TYPE_DELETE_CELLS = 20;
  public static final byte TYPE_DELETE_CELLS_ASYNC = 24;
  public static final byte TYPE_DELETE_CELLS_BUFFERED = 25;
  public static final byte TYPE_DELETE_EXACT_ASYNC = 28;

  public byte[] key;
  public byte type;
  public int numFamilies;
  public int[] families;
  public int[] cellsPerFamily;
  public int numCells;
  public VornKeyValue[] keyvals;
  public long rowTotalBytes;
  public long rowTimeStamp;
  public int status;
  public VornPut next;
  public byte[] tableUuid;
  public boolean isEncoded;
  public ByteBuffer[] encBuffers;
  public int[] encPositions;
  public int[] encLimits;

  /** The flush that held this put has ended; see the class comment. */
  public void done() {}
}
