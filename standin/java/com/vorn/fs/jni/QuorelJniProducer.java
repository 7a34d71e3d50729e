package com.vorn.fs.jni;

import java.util.ArrayList;
import java.util.List;

/**
 * The stream producer's natives. A handle comes from OpenProducer and is good until
 * CloseProducer. Send takes many records at once: their topic names, keys, values and headers
 * laid end to end in one byte array, and for each record, in turn, the ends of its topic name, key
 * and value and of each header's key and value in the boundaries. Every record's outcome comes
 * back through handleJniCallbacks on the library's threads, into its result object.
 */
public class QuorelJniProducer {
  static {
    System.loadLibrary("VornClient");
  }

  /** 0 when no producer could be made. */
  public native long OpenProducer(
      String clientId,
      int rpcTimeoutMs,
      boolean hardMount,
      boolean parallelFlushersPerPartition,
      boolean idempotence,
      long bufferMemory,
      long bufferMaxTimeMs,
      long metadataMaxAgeMs,
      String unused,
      VornUserInfo user);

  /** The default cluster's path prefix, or null. */
  public native String GetDefaultClusterPath(long clntPtr);

  /** 0, or 22 (EINVAL) when the call was refused as a whole and each record reported so. */
  public native int Send(
      long clntPtr,
      long callId,
      byte[] data,
      int dataLength,
      int[] boundaries,
      int[] partitions,
      long[] timestamps,
      int[] headerCounts,
      QuorelProducerResult[] results,
      int count);

  public native int Flush(long clntPtr);

  /** The topic's partition count, or a negated error code. */
  public native int GetTopicInfo(long clntPtr, String topicFullName);

  public native void CloseProducer(long clntPtr);

  /** Metadata reports of the refresher: each a topic's full name and its partition count. */
  public final List<String> metadataReports = new ArrayList<>();

  /** The records of one chunk, all of one partition and with one error. */
  protected void handleJniCallbacks(
      int count,
      long[] offsets,
      long[] timestamps,
      QuorelProducerResult[] results,
      int partition,
      int error) {
    for (int i = 0; i < count; i++) {
      results[i].complete(partition, offsets[i], timestamps[i], error);
    }
  }

  /** Every record of a refused call. */
  protected void handleJniCallbacks(
      long[] offsets, QuorelProducerResult[] results, int error, int unused) {
    for (int i = 0; i < results.length && i < offsets.length; i++) {
      results[i].complete(-1, offsets[i], -1, error);
    }
  }

  protected void handleJniTopicMetadata(String names, int[] lengths, int[] partitions, int count) {
    int at = 0;
    synchronized (metadataReports) {
      for (int i = 0; i < count; i++) {
        metadataReports.add(names.substring(at, at + lengths[i]) + " " + partitions[i]);
        at += lengths[i];
      }
      metadataReports.notifyAll();
    }
  }
}
