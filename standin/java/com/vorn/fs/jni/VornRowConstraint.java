package com.vorn.fs.jni;

/**
 * What of a row a read or a conditional write concerns: families, the columns of each (none: the
 * whole family; for a document table, field paths), a time range and the versions.
 */
public final class VornRowConstraint {
  /** minStamp's "not set". */
  public static final long NO_MIN_STAMP = Long.MIN_VALUE + 1;

  public int numFamilies;
  public int[] families;
  public int[] columnsPerFamily;
  public int numColumns;
  public byte[][] columns;
  public long minStamp = NO_MIN_STAMP;
  /** Long.MAX_VALUE: not set. */
  public long maxStamp = Long.MAX_VALUE;
  public int maxVersions = 1;
  public boolean getDeletes;
  public boolean idOnlyProjection;
  public boolean readAllCfs;
  public int[] componentsOrdinalProjected;
  public int numComponentsOrdinalProjected;
  public boolean readAllComponents;
}
