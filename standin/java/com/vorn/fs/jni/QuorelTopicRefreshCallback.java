package com.vorn.fs.jni;

/**
 * The topics a topic refresher found. From a list refresher each partition entry is a topic whose
 * partition id is its number of partitions; from a pattern refresher the id is 0.
 */
public interface QuorelTopicRefreshCallback {
  void updatedTopics(NativeData topics);
}
