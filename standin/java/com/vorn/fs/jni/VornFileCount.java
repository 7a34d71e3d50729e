package com.vorn.fs.jni;

/** What a tree holds, by type; links are counted, not followed. */
public final class VornFileCount {
  public final long total;
  public final long directories;
  public final long files;
  public final long symlinks;
  public final long volumeLinks;
  public final long devices;
  public final long keyValueStores;
  public final long spare;

  public VornFileCount(
      long total, long directories, long files, long symlinks, long volumeLinks, long devices,
      long keyValueStores, long spare) {
    this.total = total;
    this.directories = directories;
    this.files = files;
    this.symlinks = symlinks;
    this.volumeLinks = volumeLinks;
    this.devices = devices;
    this.keyValueStores = keyValueStores;
    this.spare = spare;
  }
}
