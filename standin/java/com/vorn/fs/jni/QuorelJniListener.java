package com.vorn.fs.jni;

/**
 * The stream consumer's natives. A handle comes from OpenListener and is good until CloseListener.
 * Partitions cross as two parallel arrays, full topic names (/stream:topic) and partition ids,
 * whose number is the length of the ids. Results come back in the object passed in; call-backs run
 * on the library's threads or on the calling one. Every call returns 0 or an error code, and 22
 * (EINVAL) for an argument it cannot use.
 */
public class QuorelJniListener {
  static {
    System.loadLibrary("VornClient");
  }

  /** 0 when no consumer could be made. autoOffsetReset is "latest", "earliest" or "none". */
  public native long OpenListener(
      String clientId,
      String groupId,
      int rpcTimeoutMs,
      boolean hardMount,
      boolean autoCommit,
      long autoCommitIntervalMs,
      QuorelCommitCallback defaultCommitCallback,
      long metadataMaxAgeMs,
      int maxPartitionFetchBytes,
      int fetchMaxBytes,
      int fetchMinBytes,
      int fetchMaxWaitMs,
      String autoOffsetReset,
      String defaultStream,
      long bufferMemory,
      boolean negativeOffsetOnEof,
      VornUserInfo user,
      int changeDataFormat,
      int maxPollRecords);

  public native void CloseListener(long handle, long timeoutMs);

  /** Fills the result with the records read, as ConsumerRecords.decode reads them. */
  public native int Poll(long handle, long timeoutMs, NativeData result);

  public native void Wakeup(long handle);

  public native int SubscribeTopics(
      long handle, String[] topics, QuorelRebalanceCallback callback);

  public native int SubscribeRegex(long handle, String regex, QuorelRebalanceCallback callback);

  public native int AssignFeeds(long handle, String[] topics, int[] partitions);

  public native int Unsubscribe(long handle);

  public native int SubscriptionList(long handle, QuorelStringArrayResult result);

  public native int AssignmentList(long handle, NativeData result);

  public native int Paused(long handle, NativeData result);

  public native int Pause(long handle, String[] topics, int[] partitions);

  public native int Resume(long handle, String[] topics, int[] partitions);

  /** Offset -1 is the beginning of a partition, Long.MAX_VALUE its end. */
  public native int Seek(long handle, String[] topics, int[] partitions, long[] offsets);

  /** One metadata text per partition (empty for none); the call-back may be null. */
  public native int Commit(
      long handle,
      String[] topics,
      int[] partitions,
      long[] offsets,
      String[] metadata,
      boolean sync,
      QuorelCommitCallback callback);

  public native int CommitAll(long handle, boolean sync, QuorelCommitCallback callback);

  /** The committed offset and metadata; 42 when none was committed. */
  public native int QueryCursor(
      long handle, String topic, int partition, QuorelOffsetResult result);

  /** The position, as the one number of the result's long_data. */
  public native int QueryPosition(long handle, String topic, int partition, NativeData result);

  public native int EndOffsets(
      long handle, String[] topics, int[] partitions, long[] offsets, int timeoutMs);

  public native int OffsetsForTimes(
      long handle,
      String[] topics,
      int[] partitions,
      int timeoutMs,
      long[] timestamps,
      long[] offsets,
      long[] offsetTimestamps);

  /** The topic's partition count, or a negated error code. */
  public native int GetTopicInfo(long handle, String topic);

  public native int GetTopicsFromStream(long handle, String stream, QuorelStringArrayResult result);

  public native int TopicRefresherList(
      long handle, String[] topics, QuorelTopicRefreshCallback callback);

  public native int TopicRefresherRegex(
      long handle, String regex, QuorelTopicRefreshCallback callback);

  /** A serialised JoinGroupResponse for a serialised JoinGroupDesc. */
  public native byte[] Join(long handle, byte[] groupDescription, QuorelJoinCallback callback);
}
