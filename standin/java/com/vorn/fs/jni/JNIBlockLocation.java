package com.vorn.fs.jni;

/** Where one piece of a file lies: its servers, as "host:port" and as host alone, and its chunk. */
public final class JNIBlockLocation {
  public final String[] names;
  public final String[] hosts;
  public final String master;
  public final long offset;
  public final long length;
  public final int cid;
  public final int cinum;
  public final int uniq;
  public final long blocks;

  public JNIBlockLocation(
      String[] names, String[] hosts, String master, long offset, long length, int cid, int cinum,
      int uniq, long blocks) {
    this.names = names;
    this.hosts = hosts;
    this.master = master;
    this.offset = offset;
    this.length = length;
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.blocks = blocks;
  }
}
