package com.vorn.fs.jni;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * A list of topic names that a consumer native hands back: the names end to end in one text, their
 * lengths, and, when the call has them, each topic's number of partitions.
 */
public class QuorelStringArrayResult {
  public final List<String> names = new ArrayList<>();
  public int[] partitions;

  public void SetStringArrayElements(String joined, int[] lengths, int[] partitionCounts, int count) {
    names.clear();
    // The lengths count bytes.
    byte[] bytes = joined.getBytes(StandardCharsets.UTF_8);
    int at = 0;
    for (int i = 0; i < count; i++) {
      names.add(new String(bytes, at, lengths[i], StandardCharsets.UTF_8));
      at += lengths[i];
    }
    partitions = partitionCounts;
  }
}
