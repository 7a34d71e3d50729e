package com.vorn.fs.jni;

/**
 * The administration of streams: creating streams, and creating, editing, deleting, compacting
 * and inspecting their topics. A handle comes from OpenAdmin and is good until CloseAdmin; the
 * topic calls act as the user given to OpenAdmin. A topic is named by its full name, the stream's
 * path, a ':' and the topic's name.
 *
 * <p>Results are codes, 0 for success; a zero handle is 22 (EINVAL). The calls that give bytes
 * return a serialized message, or null with the code in the holder's field "error".
 */
public final class QuorelJniAdmin {
  static {
    System.loadLibrary("VornClient");
  }

  private QuorelJniAdmin() {}

  /** 0 when no handle could be made. */
  public static native long OpenAdmin(VornUserInfo user);

  /** descriptor: a serialized QuorelStreamDescriptor; empty for every default. */
  public static native int CreateStream(
      long handle, String streamPath, byte[] descriptor, VornUserInfo user);

  public static native int CreateTopic(
      long handle, String topicFullName, int partitions, int timestampType);

  public static native int CreateTopicWithDefaultFeeds(
      long handle, String topicFullName, int timestampType);

  public static native int CompactTopic(long handle, String topicFullName);

  /** partitions 0 keeps the count; timestampType 1 keeps the type. */
  public static native int EditTopic(
      long handle, String topicFullName, int partitions, int timestampType);

  public static native int DeleteTopic(long handle, String topicFullName);

  /** A serialized QuorelTopicMetaEntry, a deleted topic's included. */
  public static native byte[] GetTopicMetaEntry(
      long handle, String topicFullName, QuorelJniAdminError error);

  /** A serialized TopicFeedStatInfo. */
  public static native byte[] StatTopicFeed(
      long handle, String topicFullName, int partition, boolean tailOnly,
      QuorelJniAdminError error);

  /** A serialized TopicFeedStatResponse of the tablet with that file id. */
  public static native byte[] StatFeedsOnTablet(
      long handle, String streamPath, int cid, int cinum, int uniq, QuorelJniAdminError error,
      VornUserInfo user);

  public static native void CloseAdmin(long handle);
}
