package com.vorn.fs.jni;

/**
 * The outcome of one record that a QuorelJniProducer sent: its partition and offset, or the error
 * that kept it from being stored (offset -1). Filled once, from the library's threads.
 */
public class QuorelProducerResult {
  private int partition = -1;
  private long offset = -1;
  private long timestamp = -1;
  private int error;
  private int completions;

  public synchronized void complete(int partition, long offset, long timestamp, int error) {
    this.partition = partition;
    this.offset = offset;
    this.timestamp = timestamp;
    this.error = error;
    completions++;
    notifyAll();
  }

  /** Waits until the outcome is known; false when it is not within the time. */
  public synchronized boolean await(long millis) throws InterruptedException {
    final long end = System.currentTimeMillis() + millis;
    while (completions == 0) {
      final long left = end - System.currentTimeMillis();
      if (left <= 0) {
        return false;
      }
      wait(left);
    }
    return true;
  }

  public synchronized int partition() {
    return partition;
  }

  public synchronized long offset() {
    return offset;
  }

  public synchronized long timestamp() {
    return timestamp;
  }

  public synchronized int error() {
    return error;
  }

  /** How often the outcome was given: 1 once it is known. */
  public synchronized int completions() {
    return completions;
  }
}
