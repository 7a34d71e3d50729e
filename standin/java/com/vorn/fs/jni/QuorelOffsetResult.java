package com.vorn.fs.jni;

/** A committed offset and its metadata text (null when there is none). */
public class QuorelOffsetResult {
  public long offset = -1;
  public String metadata;

  public void SetOffsetAndMetadata(String metadata, long offset) {
    this.metadata = metadata;
    this.offset = offset;
  }
}
