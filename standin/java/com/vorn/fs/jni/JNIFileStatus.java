package com.vorn.fs.jni;

/** What a file's attributes say, in full or, from a light listing, in part. */
public final class JNIFileStatus {
  public long length;
  public boolean isDir;
  public boolean isTable;
  public boolean isFile;
  public int replication;
  public long blockSize;
  public long modificationTime;
  public long accessTime;
  public short mode;
  public String owner;
  public String group;
  public String statusString;
  public String linkTarget;
  public String path;
  public boolean compressed;
  public String compressionName;
  public boolean attr36;
  public int cid;
  public int cinum;
  public int uniq;
  public String volumeName;
  public int volumeCid;
  public int volumeCinum;
  public int volumeUniq;
  public int volLinkType;
  public boolean wireSecurity;
  public boolean attr33;
  public int linkCount;
  public String typeName;
  public String subTypeName;
  public int parentCid;
  public int parentCinum;
  public int parentUniq;
  public int deviceMajor;
  public int deviceMinor;
  public long blocks;
  public long changeTime;
  public long reserved;
  public boolean diskFlush;
  public long cookie;

  public JNIFileStatus(
      long length, boolean isDir, boolean isTable, boolean isFile, int replication,
      long blockSize, long modificationTime, long accessTime, short mode, String owner,
      String group, String statusString, String linkTarget, String path, boolean compressed,
      String compressionName, boolean attr36, int cid, int cinum, int uniq, String volumeName,
      int volumeCid, int volumeCinum, int volumeUniq, int volLinkType, boolean wireSecurity,
      boolean attr33, int linkCount, String typeName, String subTypeName, int parentCid,
      int parentCinum, int parentUniq, int deviceMajor, int deviceMinor, long blocks,
      long changeTime, long reserved, boolean diskFlush) {
    this.length = length;
    this.isDir = isDir;
    this.isTable = isTable;
    this.isFile = isFile;
    this.replication = replication;
    this.blockSize = blockSize;
    this.modificationTime = modificationTime;
    this.accessTime = accessTime;
    this.mode = mode;
    this.owner = owner;
    this.group = group;
    this.statusString = statusString;
    this.linkTarget = linkTarget;
    this.path = path;
    this.compressed = compressed;
    this.compressionName = compressionName;
    this.attr36 = attr36;
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.volumeName = volumeName;
    this.volumeCid = volumeCid;
    this.volumeCinum = volumeCinum;
    this.volumeUniq = volumeUniq;
    this.volLinkType = volLinkType;
    this.wireSecurity = wireSecurity;
    this.attr33 = attr33;
    this.linkCount = linkCount;
    this.typeName = typeName;
    this.subTypeName = subTypeName;
    this.parentCid = parentCid;
    this.parentCinum = parentCinum;
    this.parentUniq = parentUniq;
    this.deviceMajor = deviceMajor;
    this.deviceMinor = deviceMinor;
    this.blocks = blocks;
    this.changeTime = changeTime;
    this.reserved = reserved;
    this.diskFlush = diskFlush;
  }

  public JNIFileStatus(
      int cid, int cinum, int uniq, String path, String typeName, boolean isDir, boolean isFile,
      long modificationTime, long changeTime, long cookie, String statusString) {
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.path = path;
    this.typeName = typeName;
    this.isDir = isDir;
    this.isFile = isFile;
    this.modificationTime = modificationTime;
    this.changeTime = changeTime;
    this.cookie = cookie;
    this.statusString = statusString;
  }
}
