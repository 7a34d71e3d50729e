package com.vorn.fs.jni;

/**
 * The file client of a cluster. A client handle is a long, 0 for none; it stays good until the
 * last close of the opens that gave it. Failures are reported in an error value, an object with
 * the fields "error" (int), "securityPolicyId" (int), "fileptr" (long), "trailpath" and "fid"
 * (String).
 */
public final class VornClient {
  static {
    System.loadLibrary("VornClient");
  }

  private VornClient() {}

  // Opening and closing. An open of a cluster that the clusters file names gives the handle that
  // the cluster's earlier opens gave; otherwise the client is made from the CLDB list: one raw
  // IPv4 or IPv6 address per element, the port of each, and how many addresses each CLDB has.

  public static native long OpenClient2(
      String cluster, byte[][] cldbAddresses, int[] ports, long[] addressesPerCldb, String kept,
      boolean creationFlag, VorClientInitParams params, String javaBuildVersion,
      String javaPatchVersion, boolean refuseOnMismatch, Object errorValue);
  public static native void CloseClient(long client);

  /** From now on the client resolves users and groups from this host's database alone. */
  public static native void forceLocalResolution(long client);

  // Without effect here: the users of this platform have ids.

  public static native int initSpoofedUser(String user, int uid, String group, int gid);
  public static native void cleanup();

  // The read-ahead pages of the memory shared with the local file server.

  public static native int getNumRAPages();
  public static native int getNumAvailRAPages();

  // Files. A path is absolute within the client's cluster; one that leads to another cluster fails
  // with 136 and the path there in "trailpath". A file handle is a long, good until closeFile.

  /** The new file's handle; with 17 ("exists") it is the existing file's, if that may be reused. */
  public static native long create(
      long client, String path, int mask, int mode, int unused, boolean acceptExisting,
      boolean truncateExisting, short replication, long chunkSize, boolean createParents,
      Object errorValue, VornUserInfo user);
  public static native InodeAttributes open(
      long client, String path, int unused, Object errorValue, VornUserInfo user);
  public static native int closeFile(long client, long file, boolean flush);

  // Tables. A table handle is closed with closeFile, as a file's is.

  /** The table's handle, or 0. */
  public static native long opentable(
      long client, String path, Object errorValue, VornUserInfo user);
  /** By the table's file id, "cid.cinum.uniq". */
  public static native long opentablewithfid(
      long client, String fid, Object errorValue, VornUserInfo user);

  // The administration of tables. Messages cross as the bytes of their standard encoding; a call
  // opens the table at the path for itself and closes it again. A failure is reported in the error
  // value, and the result is then null, 0 or nothing.

  /**
   * With splitKeys (even none) the table is made with a tablet for each key; with wantServer the
   * result is the "host:port" of the new table's master, or null when it cannot be found.
   */
  public static native String createtable(
      long client, String path, String userName, byte[] tableAttr, byte[] tableAces, int mode,
      byte[][] splitKeys, boolean wantServer, int createFlag, Object errorValue,
      VornUserInfo user);

  public static native void createcolumnfamily(
      long client, String path, String family, byte[] familyAttr, Object errorValue,
      VornUserInfo user);
  public static native void modifycolumnfamily(
      long client, String path, String family, byte[] familyAttr, int policyOperation,
      Object errorValue, VornUserInfo user);
  public static native void deletecolumnfamily(
      long client, String path, String family, Object errorValue, VornUserInfo user);
  /** From the server, or the schema as the handle holds it (useCached: unless it has aged). */
  public static native byte[] listcolumnfamily(
      long client, String path, boolean fromServer, boolean useCached, Object errorValue,
      VornUserInfo user);
  /** A stream's log compaction in the attributes is turned on or off first. */
  public static native void modifytableattr(
      long client, String path, byte[] tableAttr, byte[] tableAces, boolean modifyFlag,
      int policyTagOperation, Object errorValue, VornUserInfo user);
  public static native byte[] gettablebasicattrs(
      long client, String path, Object errorValue, VornUserInfo user);
  public static native byte[] gettableattr(
      long client, String path, Object errorValue, VornUserInfo user);

  // Statistics and tablets. indexFid, when given, names the table to open in place of the path.

  public static native byte[] gettablestats(
      long client, String path, String indexFid, Object errorValue, VornUserInfo user);
  /** An estimate for the keys from startKey to endKey (empty: open). */
  public static native byte[] getscanrangestats(
      long client, String path, String indexFid, byte[] startKey, byte[] endKey,
      Object errorValue, VornUserInfo user);
  public static native byte[] gettablets(
      long client, String path, byte[] startKey, byte[] endKey, boolean spaceUsage,
      boolean prefetchMap, Object errorValue, VornUserInfo user);
  public static native byte[] gettabletswithfid(
      long client, String fid, byte[] startKey, byte[] endKey, boolean spaceUsage,
      boolean prefetchMap, Object errorValue, VornUserInfo user);

  // One tablet, by its file id. These act as the thread's last user, and report a failure in the
  // error value's "error" alone.

  public static native void splittableregion(
      long client, String fid, boolean ignoreTooSmall, Object errorValue);
  public static native void packtableregion(
      long client, String fid, int compactionType, Object errorValue);
  public static native void mergetableregion(long client, String fid, Object errorValue);
  public static native byte[] tabletstat(long client, String fid, Object errorValue);

  // Replicas and upstreams.

  public static native byte[] listtablereplicas(
      long client, String path, boolean wantStats, boolean second, boolean refreshNow,
      boolean secondaryIndexes, boolean fifth, Object errorValue, VornUserInfo user);
  /** What the server said of the new replica's kind: direct copy, change log or index. */
  public static native int addtablereplica(
      long client, String path, byte[] replicaDesc, byte[] autoSetupInfo, Object errorValue,
      VornUserInfo user);
  /** An empty topic is none. */
  public static native void edittablereplica(
      long client, String path, String replicaCluster, String replicaPath, String topic,
      boolean flag, byte[] replicaDesc, Object errorValue, VornUserInfo user);
  public static native void removetablereplica(
      long client, String path, byte[] replicaDesc, Object errorValue, VornUserInfo user);
  public static native byte[] listtableupstreams(
      long client, String path, Object errorValue, VornUserInfo user);
  public static native void addtableupstream(
      long client, String path, byte[] upstreamDesc, Object errorValue, VornUserInfo user);
  public static native void removetableupstream(
      long client, String path, byte[] upstreamDesc, Object errorValue, VornUserInfo user);

  /**
   * The gateways that serve the cluster (null: the client's own), as the server of the file's
   * container names them; source, when given, learns where it found them. ENOENT for none.
   */
  public static native IPPort[] getGatewayIps(
      long client, String path, String cluster, boolean flag, GatewaySource source,
      Object errorValue, VornUserInfo user);

  // Key-value stores that are tables, as the thread's last user.

  public static native byte[] lookupkv(long client, String path, byte[] key, Object errorValue);
  /** One batch from startKey up to endKey (null: the end); status 28 says there is more. */
  public static native byte[] scankvgivenfid(
      long client, byte[] fid, byte[] startKey, byte[] endKey, Object errorValue);

  /** Only shortens; acts as the user of this thread's last call. */
  public static native int truncate(long client, String path, long size, Object errorValue);
  public static native int remove(
      long client, String path, boolean recursive, int unused, Object errorValue,
      VornUserInfo user);

  // File data, in pages. A read gives the bytes read, or at the end of the file their bitwise
  // complement (-1 for none), and 2147483647 on failure. With file 0 it opens the file that the
  // parent file id "cid.cinum.uniq" and the name give, and reports the new handle in "fileptr" and
  // the attributes.

  public static native int readRPC(
      long client, long file, Page[] pages, long intendReadTillOffset, ChunkFid chunkFid,
      String parentFid, byte[][] serverAddresses, int[] serverPorts, String name,
      Object errorValue, InodeAttributes attributes, VornUserInfo user);

  /** 0, or an earlier flush's error; a negated code if the pages cannot be taken. */
  public static native int writeRPC(
      long client, long file, Page[] pages, long flushOffset, boolean sync, VornUserInfo user);
  public static native int flushJniBuffers(long client, long file, long flushOffset);

  /** Advice 0 says that the range is no longer needed; others are ignored. */
  public static native int adviseFile(
      long client, long file, int advice, long offset, long length, VornUserInfo user);

  // Attributes. getattr describes a final symbolic link itself, with its target.

  public static native JNIFileStatus getattr(
      long client, String path, boolean withClusterPrefix, String statusString, Object errorValue,
      VornUserInfo user);

  /**
   * Changes what the mask names; with 0x400 the path is a file id "cid.cinum.uniq". A mode of -1
   * is none.
   */
  public static native int setattr(
      long client, String path, int mask, String owner, String group, long mtime, long atime,
      int mode, short replication, boolean compress, String compression, long chunkSize,
      boolean wireSecurity, boolean attr33, boolean diskFlush, Object errorValue,
      VornUserInfo user);

  /** Resolves the user's name, and stores the ids and the impersonation message in the object. */
  public static native int GetUserInfo(long client, VornUserInfo user);

  // Volumes: 0, -1 for a call refused before it is sent, or the code. A user name, if given, is
  // the user for whom the request goes.

  public static native int createVolLink(
      long client, String volume, String link, boolean writable, boolean linkFlag,
      VornUserInfo user);
  public static native int deleteVolLink(long client, String link, VornUserInfo user);
  public static native int mountVolume(
      long client, String volume, String path, String userName, VornUserInfo user, int mode);

  /** The mount point is the last name of the path, in the directory cid.cinum.uniq. */
  public static native int unmountVolume(
      long client, String volume, String path, String userName, int cid, int cinum, int uniq,
      VornUserInfo user);

  public static native String getVolName(long client, int volumeId, VornUserInfo user);

  /** The same from what this client has learnt, if it can. */
  public static native String getVolNameCached(long client, int volumeId, VornUserInfo user);

  public static native int createSnapshot(
      long client, String volume, int volumeId, int cid, String snapshot, boolean flag,
      long value, String userName, VornUserInfo user);
  public static native int createSnapshotLite(
      long client, String volume, int volumeId, int cid, String snapshot, boolean flag,
      long value, String userName, VornUserInfo user, long capabilities);

  // Extended attributes of a path; of a final symbolic link, its own. The readers give the server's
  // reply in its wire form, or null. The name "ace" is refused: the entries have commands of their
  // own.

  public static native int setxattr(
      long client, String path, String name, byte[] value, Object errorValue, VornUserInfo user);
  public static native byte[] getxattr(
      long client, String path, String name, Object errorValue, VornUserInfo user);
  public static native byte[] listxattr(
      long client, String path, Object errorValue, VornUserInfo user);
  public static native int removexattr(
      long client, String path, String name, Object errorValue, VornUserInfo user);

  // Security policies of a path, and with recursive of all below it; links below the path are
  // not followed. 0 or the first failure.

  /** Prints each path with the names of its policies on the standard output. */
  public static native int printsecuritypolicies(
      long client, String path, boolean recursive, VornUserInfo user);
  public static native int addsecuritypolicies(
      long client, String path, int[] policyIds, boolean recursive, VornUserInfo user);

  /** An empty list removes them all. */
  public static native int setsecuritypolicies(
      long client, String path, int[] policyIds, boolean recursive, VornUserInfo user);
  public static native int removesecuritypolicies(
      long client, String path, int[] policyIds, boolean recursive, VornUserInfo user);

  // Directories and names. A directory that exists counts as made; with returnFid the new one's
  // id is in "fid".

  public static native int mkdirs(
      long client, String path, int mask, int mode, boolean compress, long chunkSize,
      Object errorValue, boolean returnFid, boolean createParents, VornUserInfo user);

  /** A symbolic link is renamed itself. A rename whose reply was lost counts as done. */
  public static native int rename(
      long client, String source, String destination, Object errorValue, VornUserInfo user);

  /** The outcome is in the error value. */
  public static native void createHardlink(
      long client, String source, String destination, Object errorValue, VornUserInfo user);

  // Policy names and ids, and data masks. A failure keeps what was found before it.

  /** The names, separated by commas. */
  public static native String getsecuritypolicynames(
      long client, int[] policyIds, Object errorValue, VornUserInfo user);
  public static native int[] getsecuritypolicyids(
      long client, String policyNames, Object errorValue, VornUserInfo user);
  public static native VornDataMask[] getalldatamasks(
      long client, Object errorValue, VornUserInfo user);
  public static native VornDataMask getdatamask(
      long client, String name, Object errorValue, VornUserInfo user);
  public static native String getdatamasknamefromid(
      long client, int id, Object errorValue, VornUserInfo user);

  /** The policies that the client has learnt, in no order; null for none. */
  public static native VornSecurityPolicy[] getsecuritypolicyinfo(
      long client, Object errorValue, VornUserInfo user);

  // Where the pieces of a byte range lie, and symbolic links.

  public static native JNIBlockLocation[] getBlockInfo(
      long client, String path, long start, long len, boolean usePri, boolean withNblocks,
      boolean withPrimary, Object errorValue);

  /** The outcome is in the error value; the mask applies to the directories made on the way. */
  public static native void createSymlink(
      long client, String target, String linkPath, boolean createParents, int umask, int mode,
      long chunkSize, Object errorValue, VornUserInfo user);
  public static native String readlink(long client, String path, Object errorValue);

  // Listings. A path "/.vorn::fid::cid.cinum.uniq" names a directory by its id.

  /** The whole directory, with full attributes. */
  public static native JNIFileStatus[] readdirplus(
      long client, String path, boolean volLinkInfo, boolean withClusterPrefix,
      boolean readdirFlag, String statusString, Object errorValue, VornUserInfo user);

  /**
   * Up to count entries (0 for all) after the one whose cookie is given; with cid not 0 the
   * directory is cid.cinode.uniquifier.
   */
  public static native JNIFileStatus[] readdirlite(
      long client, String path, int cid, int cinode, int uniquifier, int count, long cookie,
      boolean withAttributes, String statusString, Object errorValue, VornUserInfo user);

  /** Prints "type cid.cinum.uniq\tpath" for each entry on the standard output. */
  public static native int listdirlite(
      long client, String path, int unused, Object errorValue, VornUserInfo user);

  /** What the path holds, itself included; links are counted and not followed. */
  public static native VornFileCount fileCount(
      long client, String path, Object errorValue, VornUserInfo user);

  // The tier of a file's data, what a user may do, and the cluster's space.

  /**
   * Op 0 offloads, 1 recalls, 2 prints whether each chunk has local data, 3 aborts the transfer
   * that shaHigh, shaLow and uniq name, 4 asks about it; any other does nothing. The outcome is
   * in the object, whose status is the operation's code.
   */
  public static native JNIFileTierStatus tierOp(
      long client, int op, String path, boolean printMessages, boolean transferFlag,
      long shaHigh, long shaLow, long uniq, Object errorValue, VornUserInfo user);

  /** Which of the access bits of the mask the user holds on the path itself; 0 on failure. */
  public static native int getuserpermission(
      long client, String path, int mask, Object errorValue, VornUserInfo user);

  public static native JNIFsStatus getStatus(long client);

  // Access-control entries: the "ace" attribute of the path itself, a serialized FileACEs.

  /** The whole serialized reply; with a server index not -1 that server alone is asked. */
  public static native byte[] getace(
      long client, String path, Object errorValue, VornUserInfo user, int serverIndex);
  public static native int delace(long client, String path, Object errorValue, VornUserInfo user);

  /**
   * Stores the last given entry of each access type; unless replaceAll, the file keeps its
   * entries of the other types.
   */
  public static native int setace(
      long client, String path, byte[] aces, boolean replaceAll, String hintPath,
      Object errorValue, VornUserInfo user);

  // Below a directory named by its id "cid.cinum.uniq". The directories of a relative name are
  // made as needed; one that exists counts as made.

  /** The new file's handle; 0 with 17 if it exists. */
  public static native long createFid(
      long client, String parentFid, String name, int mask, int mode, long chunkSize,
      Object errorValue, VornUserInfo user);

  /** With overwrite an existing regular file is emptied and its handle given. */
  public static native long createFid2(
      long client, String parentFid, String name, int mask, int mode, long chunkSize,
      boolean overwrite, Object errorValue, VornUserInfo user);

  /** The id of the last directory. */
  public static native String mkdirsFid(
      long client, String parentFid, String path, int mask, int mode, boolean compress,
      long chunkSize, Object errorValue, VornUserInfo user);

  /** The tree at the name, or without one all in the directory; a link is removed itself. */
  public static native int removeFid(
      long client, String parentFid, String name, Object errorValue, VornUserInfo user);

  /** The servers of the container, each the IPv4 address in the high half and the port. */
  public static native long[] getFidServers(long client, int cid);

  // Paths of file ids, the attributes of an open file, and where containers and services are.

  /** Tells the client where the file is; what it knows stays, unless force. The text is unused. */
  public static native int NewFidPath(
      long client, String text, int cid, int cinum, int uniq, VornUserInfo user, String path,
      boolean force);

  /**
   * The path from the cluster's root, or null; for the parts of a table, a bucket or a spill file
   * that of what holds them. With cacheOnly nothing is asked of the file servers about the path.
   */
  public static native String getPathFromFid(
      long client, String userName, int cid, int cinum, int uniq, VornUserInfo user,
      boolean useCache, boolean cacheOnly);

  /** The CLDB's serialized ContainerLookupResponse for the containers, or null. */
  public static native byte[] getContainerInfo(
      long client, int[] cids, Object errorValue, VornUserInfo user);

  /** Where the coordination service is; with useCache as learnt in the last 30 minutes. */
  public static native String getZkConnectString(long client, boolean useCache);

  /** Fills the object's fields as open does, and gives the file size; -1 for an unknown file. */
  public static native long getAttrs(long unused, long file, Object attributes);

  /** "host:port" of the container's master, or null. */
  public static native String getServerForCid(long client, int cid, Object errorValue);

  /**
   * The CLDB's serialized ClusterGroupListResponse, which also rewrites the global clusters file;
   * a failure is in its status and errmsg.
   */
  public static native byte[] fetchGNSClusters(long client);

  // Key-value stores.

  /**
   * The records from the start key up to, without, the end key, at most limit of them (0 for all),
   * as a serialized KvList; the keys are serialized KvStoreKeys, null or empty for no bound. The
   * path may name the store by its id, "/.vorn::fid::cid.cinum.uniq". Acts as the user of this
   * thread's last call.
   */
  public static native byte[] scanKV(
      long client, String path, byte[] startKey, byte[] endKey, int limit, boolean flag,
      Object errorValue);

  // Opening by file id "cid.cinum.uniq"; the servers, if given, are those of its container.

  /** A regular file by its name in the parent directory. */
  public static native InodeAttributes openFid(
      long client, String parentFid, String name, byte[][] serverAddresses, int[] serverPorts,
      Object errorValue, VornUserInfo user);

  /** Takes the caller's word for the sizes; nothing is sent. */
  public static native InodeAttributes openFidWithParams(
      long client, String fid, byte[][] serverAddresses, int[] serverPorts, long chunkSize,
      long fileSize, Object errorValue, VornUserInfo user);

  // Object-store buckets. Each gives a serialized response of the object-store service: its status
  // (0, or 22 for arguments refused here, which also go into the error value), and on failure the
  // reason. A null domain is left out of the requests; the argument after the error value is
  // ignored. The calls act as the user of this thread's last call.

  /** With an empty parent path the CLDB says where the domain's account keeps its buckets. */
  public static native byte[] creates3bucket(
      long client, String parentPath, String bucketName, Object errorValue, Object ignored,
      String domain, int accountId, boolean worm, long ownerUid);

  public static native byte[] removes3bucket(
      long client, String bucketName, Object errorValue, Object ignored, String domain);
}
