package com.vorn.fs.jni;

/** An open file: its file id, sizes, and the handle by which natives reach it. */
public final class InodeAttributes {
  public final int cid;
  public final int cinum;
  public final int uniq;
  public final long filesize;
  public final long chunksize;
  public final boolean compress;
  public final long filePtr;

  public InodeAttributes(
      int cid, int cinum, int uniq, long filesize, long chunksize, boolean compress,
      long filePtr) {
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.filesize = filesize;
    this.chunksize = chunksize;
    this.compress = compress;
    this.filePtr = filePtr;
  }
}
