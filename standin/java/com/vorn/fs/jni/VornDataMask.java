package com.vorn.fs.jni;

/** A way of masking values, and the names of the value types that it applies to. */
public final class VornDataMask {
  public final int id;
  public final String name;
  public final String descr;
  public final String[] app;

  public VornDataMask(int id, String name, String descr, String[] app) {
    this.id = id;
    this.name = name;
    this.descr = descr;
    this.app = app;
  }
}
