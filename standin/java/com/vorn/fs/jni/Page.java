package com.vorn.fs.jni;

import java.nio.ByteBuffer;

/**
 * One 8192-byte page of a file, in a direct buffer. A read or a write covers the bytes from
 * validStart, validLen of them, at the file offset pageId * 8192 + validStart.
 */
public final class Page {
  public long pageId;
  public int validStart;
  public int validLen;
  public ByteBuffer bbuf;
  public boolean isCompressed;

  public Page(long pageId, int validStart, int validLen, ByteBuffer bbuf) {
    this.pageId = pageId;
    this.validStart = validStart;
    this.validLen = validLen;
    this.bbuf = bbuf;
  }
}
