package com.vorn.fs.jni;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * What a consumer native hands back: numbers in long_data and the bytes they point into in
 * byte_data. A list of partitions is five numbers each (stream name length and offset, topic name
 * length and offset, partition id); a poll's result is laid out as {@link ConsumerRecords} reads it.
 */
public class NativeData {
  public long[] long_data;
  public byte[] byte_data;

  /** One partition of a list. */
  public static final class Partition {
    public final String stream;
    public final String topic;
    public final int partition;

    public Partition(String stream, String topic, int partition) {
      this.stream = stream;
      this.topic = topic;
      this.partition = partition;
    }

    /** The topic's full name, /stream:topic. */
    public String fullName() {
      return stream + ":" + topic;
    }

    @Override
    public String toString() {
      return fullName() + "#" + partition;
    }
  }

  /** The bytes at an offset of byte_data, as text. */
  String text(long length, long offset) {
    return new String(byte_data, (int) offset, (int) length, StandardCharsets.UTF_8);
  }

  /** The partition list the library wrote. */
  public List<Partition> partitions() {
    List<Partition> partitions = new ArrayList<>();
    if (long_data == null) {
      return partitions;
    }
    for (int i = 0; i + 5 <= long_data.length; i += 5) {
      partitions.add(
          new Partition(
              text(long_data[i], long_data[i + 1]),
              text(long_data[i + 2], long_data[i + 3]),
              (int) long_data[i + 4]));
    }
    return partitions;
  }
}
