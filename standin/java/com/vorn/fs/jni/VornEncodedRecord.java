package com.vorn.fs.jni;

import java.nio.ByteBuffer;

/** A row of a bulk load whose nFamilies families, familyIdList[i], come encoded in recordList[i]. */
public final class VornEncodedRecord {
  public byte[] key;
  public int[] familyIdList;
  public ByteBuffer[] recordList;
  public int nFamilies;
}
