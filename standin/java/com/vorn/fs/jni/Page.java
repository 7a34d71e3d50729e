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

  static {
    System.loadLibrary("VornClient");
  }

  /**
   * Gives the page a buffer of size bytes (at most 8192), unless it has one. True if the memory
   * came from the pool shared with the local file server, which shared asks to try first; a page
   * for read-ahead takes one of the pages that read-ahead may hold there.
   */
  public native boolean allocateByteBuf(int size, boolean shared, boolean readAhead);

  /**
   * Gives the memory of a buffer from allocateByteBuf back to the pool that it came from, as that
   * call said; the buffer must not be used again. Always 0.
   */
  public static native int releaseMemory(ByteBuffer buffer, boolean shared, boolean readAhead);

  /** Without effect: pages are read decompressed. */
  public native void decompress();
}
