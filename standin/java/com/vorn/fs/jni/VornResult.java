package com.vorn.fs.jni;

import java.nio.ByteBuffer;

/**
 * A row as the server encoded it: bufBytes holds, after the key where keyLength says there is
 * one, the family blocks, block i at familyOffsets[i] of family cfIds[i].
 */
public final class VornResult {
  public byte[] bufBytes;
  public int bufSize;
  public int keyLength;
  public int[] familyOffsets;
  public int[] cfIds;
  public boolean isDelete;
  public ByteBuffer bbuf;
}
