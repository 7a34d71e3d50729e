package com.vorn.fs.jni;

/**
 * One cell of a put. Synchronous and buffered puts give the column and the value as regions of
 * serializedKeyValue; asynchronous puts give them as qualifier and value. The versions of one
 * column come one after the other, the first marked firstCell and the last lastCell.
 */
public final class VornKeyValue {
  /** Long.MAX_VALUE: the latest. */
  public long timestamp = Long.MAX_VALUE;
  public boolean firstCell = true;
  public boolean lastCell = true;
  /** A delete of a synchronous or buffered put: only this version. */
  public boolean deleteColumn;

  public byte[] serializedKeyValue;
  public int columnOff;
  public int columnLen;
  public int valueOff;
  public int valueLen;

  public byte[] qualifier;
  /** Also where an append that asked for its results finds the cell's new value. */
  public byte[] value;
}
