package com.vorn.fs.jni;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A poll's result, read from the NativeData that QuorelJniListener.Poll filled. Per partition seven
 * numbers (stream name length and offset, topic name length and offset, partition id, error, number
 * of messages), then per message ten (offset, timestamp, timestamp type, key length and offset,
 * value length and offset, producer length and offset, number of headers) and four per header (key
 * length and offset, value length and offset). Offsets are positions in byte_data; an offset of
 * -1001 stands for no producer.
 */
public final class ConsumerRecords {
  /** One message. Empty keys and values are empty arrays. */
  public static final class Record {
    public final NativeData.Partition partition;
    public final long offset;
    public final long timestamp;
    public final int timestampType;
    public final byte[] key;
    public final byte[] value;
    public final String producer;
    public final List<byte[][]> headers;

    Record(
        NativeData.Partition partition,
        long offset,
        long timestamp,
        int timestampType,
        byte[] key,
        byte[] value,
        String producer,
        List<byte[][]> headers) {
      this.partition = partition;
      this.offset = offset;
      this.timestamp = timestamp;
      this.timestampType = timestampType;
      this.key = key;
      this.value = value;
      this.producer = producer;
      this.headers = headers;
    }

    public String keyText() {
      return new String(key, StandardCharsets.UTF_8);
    }

    public String valueText() {
      return new String(value, StandardCharsets.UTF_8);
    }
  }

  /** One partition's part of the result: its messages, or the error it met. */
  public static final class Feed {
    public final NativeData.Partition partition;
    public final int error;
    public final List<Record> records = new ArrayList<>();

    Feed(NativeData.Partition partition, int error) {
      this.partition = partition;
      this.error = error;
    }
  }

  public final List<Feed> feeds = new ArrayList<>();

  private ConsumerRecords() {}

  private static byte[] bytes(NativeData data, long length, long offset) {
    if (length <= 0) {
      return new byte[0];
    }
    return Arrays.copyOfRange(data.byte_data, (int) offset, (int) (offset + length));
  }

  /** Reads the result; a layout that runs past its arrays throws IllegalStateException. */
  public static ConsumerRecords decode(NativeData data) {
    ConsumerRecords result = new ConsumerRecords();
    long[] n = data.long_data == null ? new long[0] : data.long_data;
    int at = 0;
    try {
      while (at < n.length) {
        NativeData.Partition partition =
            new NativeData.Partition(
                data.text(n[at], n[at + 1]), data.text(n[at + 2], n[at + 3]), (int) n[at + 4]);
        Feed feed = new Feed(partition, (int) n[at + 5]);
        long messages = n[at + 6];
        at += 7;
        for (long m = 0; m < messages; m++) {
          long producerLength = n[at + 7];
          String producer =
              producerLength > 0
                  ? new String(bytes(data, producerLength, n[at + 8]), StandardCharsets.UTF_8)
                  : null;
          int headerCount = (int) n[at + 9];
          List<byte[][]> headers = new ArrayList<>();
          for (int h = 0; h < headerCount; h++) {
            int base = at + 10 + 4 * h;
            headers.add(
                new byte[][] {
                  bytes(data, n[base], n[base + 1]), bytes(data, n[base + 2], n[base + 3])
                });
          }
          feed.records.add(
              new Record(
                  partition,
                  n[at],
                  n[at + 1],
                  (int) n[at + 2],
                  bytes(data, n[at + 3], n[at + 4]),
                  bytes(data, n[at + 5], n[at + 6]),
                  producer,
                  headers));
          at += 10 + 4 * headerCount;
        }
        result.feeds.add(feed);
      }
    } catch (IndexOutOfBoundsException e) {
      throw new IllegalStateException("a poll result that runs past its arrays", e);
    }
    return result;
  }

  /** Every message of the result, partition by partition. */
  public List<Record> records() {
    List<Record> all = new ArrayList<>();
    for (Feed feed : feeds) {
      all.addAll(feed.records);
    }
    return all;
  }
}
