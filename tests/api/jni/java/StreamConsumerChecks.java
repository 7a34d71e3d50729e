import com.vorn.fs.jni.ConsumerRecords;
import com.vorn.fs.jni.NativeData;
import com.vorn.fs.jni.QuorelCommitCallback;
import com.vorn.fs.jni.QuorelJniAdmin;
import com.vorn.fs.jni.QuorelJniListener;
import com.vorn.fs.jni.QuorelOffsetResult;
import com.vorn.fs.jni.QuorelRebalanceCallback;
import com.vorn.fs.jni.QuorelStringArrayResult;
import com.vorn.fs.jni.QuorelTopicRefreshCallback;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** The stream consumer's natives, on a stream /apps/jc of one topic t of 4 partitions. */
final class StreamConsumerChecks {
  static final String STREAM = "/apps/jc";
  static final String TOPIC = STREAM + ":t";
  static final int RECORDS = 40;
  static final int NO_CURSOR = 42;

  private StreamConsumerChecks() {}

  /** Makes the stream and the topic and fills it: record i is "k<i>", "v<i>" with a header. */
  static void fill() throws InterruptedException {
    long admin = QuorelJniAdmin.OpenAdmin(null);
    Check.equal(
        QuorelJniAdmin.CreateStream(admin, STREAM, StreamProducerChecks.AUTO_CREATE, null), 0);
    Check.equal(QuorelJniAdmin.CreateTopic(admin, TOPIC, 4, 1), 0);
    QuorelJniAdmin.CloseAdmin(admin);
    com.vorn.fs.jni.QuorelJniProducer producer = new com.vorn.fs.jni.QuorelJniProducer();
    long handle =
        producer.OpenProducer("jc", 300000, true, true, false, 33554432, 3000, 300000, null, null);
    StreamProducerChecks.Call call = new StreamProducerChecks.Call();
    for (int i = 0; i < RECORDS; i++) {
      call.add(TOPIC, "k" + i, "v" + i, i % 4, "h", "x" + i);
    }
    com.vorn.fs.jni.QuorelProducerResult[] results = call.results();
    Check.equal(call.send(producer, handle, results), 0);
    Check.equal(producer.Flush(handle), 0);
    StreamProducerChecks.awaitAll(results);
    producer.CloseProducer(handle);
  }

  static long open(QuorelJniListener consumer, String group, QuorelCommitCallback commits) {
    long handle =
        consumer.OpenListener(
            "jc-reader", group, 300000, true, false, 1000, commits, 300000, 1048576, 52428800, 1,
            500, "earliest", STREAM, 33554432, false, null, 0, -1);
    Check.that(handle != 0);
    return handle;
  }

  /** Polls until `count` records came or polls stay empty for long. */
  static List<ConsumerRecords.Record> readAll(QuorelJniListener consumer, long handle, int count) {
    List<ConsumerRecords.Record> read = new ArrayList<>();
    for (int empty = 0; read.size() < count && empty < 100; ) {
      NativeData result = new NativeData();
      Check.equal(consumer.Poll(handle, 100, result), 0);
      List<ConsumerRecords.Record> got = ConsumerRecords.decode(result).records();
      empty = got.isEmpty() ? empty + 1 : 0;
      read.addAll(got);
    }
    return read;
  }

  /** Remembers what a rebalance told. */
  static final class Rebalances implements QuorelRebalanceCallback {
    final List<NativeData.Partition> assigned = new ArrayList<>();

    @Override
    public synchronized void onPartitionsAssigned(NativeData partitions) {
      assigned.addAll(partitions.partitions());
    }

    @Override
    public void onPartitionsRevoked(NativeData partitions) {}

    synchronized int count() {
      return assigned.size();
    }
  }

  /** Remembers each commit report. */
  static final class Commits implements QuorelCommitCallback {
    final List<Object[]> reports = new ArrayList<>();

    @Override
    public synchronized void onComplete(
        NativeData partitions, long[] offsets, String[] metadata, int error) {
      reports.add(new Object[] {partitions, offsets, metadata, error});
      notifyAll();
    }

    synchronized Object[] await(int n) throws InterruptedException {
      long end = System.currentTimeMillis() + 30000;
      while (reports.size() < n && System.currentTimeMillis() < end) wait(100);
      Check.that(reports.size() >= n);
      return reports.get(n - 1);
    }
  }

  static void readsRecordsWithHeaders() throws InterruptedException {
    fill();
    QuorelJniListener consumer = new QuorelJniListener();
    long handle = open(consumer, null, null);
    Rebalances rebalances = new Rebalances();
    Check.equal(consumer.SubscribeTopics(handle, new String[] {TOPIC}, rebalances), 0);
    List<ConsumerRecords.Record> read = readAll(consumer, handle, RECORDS);
    Check.equal(read.size(), RECORDS);
    Map<Integer, Long> next = new HashMap<>();
    for (ConsumerRecords.Record record : read) {
      int i = Integer.parseInt(record.keyText().substring(1));
      Check.equal(record.valueText(), "v" + i);
      Check.equal(record.partition.partition, i % 4);
      Check.equal(record.partition.fullName(), TOPIC);
      Check.equal(record.headers.size(), 1);
      Check.equal(new String(record.headers.get(0)[0]), "h");
      Check.equal(new String(record.headers.get(0)[1]), "x" + i);
      Check.that(record.timestamp > 0);
      long expected = next.getOrDefault(record.partition.partition, 0L);
      Check.equal(record.offset, expected); // In order within the partition, none twice.
      next.put(record.partition.partition, expected + 1);
    }
    Check.equal(rebalances.count(), 4);
    QuorelStringArrayResult subscribed = new QuorelStringArrayResult();
    Check.equal(consumer.SubscriptionList(handle, subscribed), 0);
    Check.equal(subscribed.names, List.of(TOPIC));
    NativeData assigned = new NativeData();
    Check.equal(consumer.AssignmentList(handle, assigned), 0);
    Check.equal(assigned.long_data.length, 20); // Five numbers a partition.
    Check.equal(assigned.partitions().size(), 4);
    consumer.CloseListener(handle, 30000);
  }

  static void commitsWithMetadataAndReports() throws InterruptedException {
    fill();
    Commits commits = new Commits();
    QuorelJniListener consumer = new QuorelJniListener();
    long handle = open(consumer, null, commits);
    String[] topics = {TOPIC, TOPIC, TOPIC};
    int[] partitions = {0, 1, 2};
    Check.equal(consumer.AssignFeeds(handle, topics, partitions), 0);
    QuorelOffsetResult cursor = new QuorelOffsetResult();
    Check.equal(consumer.QueryCursor(handle, TOPIC, 0, cursor), NO_CURSOR);
    Check.equal(readAll(consumer, handle, 30).size(), 30);

    // The position is the one number of long_data; byte_data stays as it was.
    NativeData position = new NativeData();
    position.byte_data = new byte[] {7};
    Check.equal(consumer.QueryPosition(handle, TOPIC, 1, position), 0);
    Check.equal(position.long_data, new long[] {10});
    Check.equal(position.byte_data, new byte[] {7});

    // Asynchronous, with metadata and no call-back: the texts reach the cursor intact.
    Check.equal(
        consumer.Commit(
            handle,
            new String[] {TOPIC},
            new int[] {0},
            new long[] {5},
            new String[] {"meta:zero"},
            false,
            null),
        0);
    long end = System.currentTimeMillis() + 30000;
    while (consumer.QueryCursor(handle, TOPIC, 0, cursor) != 0
        && System.currentTimeMillis() < end) {
      Thread.sleep(1);
    }
    Check.equal(cursor.offset, 5);
    Check.equal(cursor.metadata, "meta:zero");

    // Three partitions with a call-back: 15 numbers, 3 offsets, 3 texts, the status.
    Check.equal(
        consumer.Commit(
            handle, topics, partitions, new long[] {1, 2, 3}, new String[] {"a", "", "c"}, true,
            commits),
        0);
    Object[] report = commits.await(1);
    NativeData reported = (NativeData) report[0];
    Check.equal(reported.long_data.length, 15);
    Check.equal(reported.partitions().get(2).partition, 2);
    Check.equal(report[1], new long[] {1, 2, 3});
    Check.equal(report[2], new String[] {"a", "", "c"});
    Check.equal((int) report[3], 0);

    // CommitAll reports the offsets after what was handed out, with empty texts.
    Check.equal(consumer.CommitAll(handle, true, commits), 0);
    report = commits.await(2);
    long[] offsets = (long[]) report[1];
    Arrays.sort(offsets);
    Check.equal(offsets, new long[] {10, 10, 10});
    Check.equal(report[2], new String[] {"", "", ""});
    consumer.CloseListener(handle, 30000);
  }

  static void refreshersReportTopics() throws InterruptedException {
    fill();
    QuorelJniListener consumer = new QuorelJniListener();
    long handle = open(consumer, null, null);
    final List<NativeData.Partition> listed = new ArrayList<>();
    final List<NativeData.Partition> matched = new ArrayList<>();
    QuorelTopicRefreshCallback list =
        topics -> {
          synchronized (listed) {
            listed.addAll(topics.partitions());
          }
        };
    QuorelTopicRefreshCallback pattern =
        topics -> {
          synchronized (matched) {
            matched.addAll(topics.partitions());
          }
        };
    Check.equal(consumer.TopicRefresherList(handle, new String[] {TOPIC}, list), 0);
    Check.equal(consumer.TopicRefresherRegex(handle, STREAM + ":.*", pattern), 0);
    long end = System.currentTimeMillis() + 30000;
    while (System.currentTimeMillis() < end) {
      synchronized (listed) {
        synchronized (matched) {
          if (!listed.isEmpty() && !matched.isEmpty()) break;
        }
      }
      Thread.sleep(1);
    }
    synchronized (listed) {
      Check.equal(listed.get(0).fullName(), TOPIC);
      Check.equal(listed.get(0).partition, 4); // The list refresher: the partition count.
    }
    synchronized (matched) {
      Check.equal(matched.get(0).fullName(), TOPIC);
      Check.equal(matched.get(0).partition, 0);
    }
    QuorelStringArrayResult topics = new QuorelStringArrayResult();
    Check.equal(consumer.GetTopicsFromStream(handle, STREAM, topics), 0);
    Check.equal(topics.names, List.of(TOPIC));
    Check.equal(topics.partitions, new int[] {4});
    Check.equal(consumer.GetTopicInfo(handle, TOPIC), 4);
    consumer.CloseListener(handle, 30000);
  }

  /** The join status of a serialised JoinGroupResponse: field 1, a varint. */
  static int joinStatus(byte[] response) {
    Check.that(response.length >= 2 && response[0] == 0x08);
    return response[1];
  }

  static List<Integer> pausedPartitions(QuorelJniListener consumer, long handle) {
    NativeData paused = new NativeData();
    Check.equal(consumer.Paused(handle, paused), 0);
    List<Integer> numbers = new ArrayList<>();
    for (NativeData.Partition partition : paused.partitions()) {
      Check.equal(partition.fullName(), TOPIC);
      numbers.add(partition.partition);
    }
    return numbers;
  }

  static void pausesResumesAndUnsubscribes() throws InterruptedException {
    fill();
    QuorelJniListener consumer = new QuorelJniListener();
    long handle = open(consumer, null, null);
    Check.equal(consumer.AssignFeeds(handle, new String[] {TOPIC, TOPIC}, new int[] {0, 1}), 0);
    Check.equal(consumer.Pause(handle, new String[] {TOPIC}, new int[] {0}), 0);
    Check.equal(pausedPartitions(consumer, handle), List.of(0));
    // A paused partition gives nothing; the other one all of its quarter.
    List<ConsumerRecords.Record> read = readAll(consumer, handle, RECORDS / 4);
    Check.equal(read.size(), RECORDS / 4);
    for (int i = 0; i < 5; ++i) {
      NativeData result = new NativeData();
      Check.equal(consumer.Poll(handle, 100, result), 0);
      read.addAll(ConsumerRecords.decode(result).records());
    }
    Check.equal(read.size(), RECORDS / 4);
    for (ConsumerRecords.Record record : read) Check.equal(record.partition.partition, 1);
    Check.equal(consumer.Resume(handle, new String[] {TOPIC}, new int[] {0}), 0);
    Check.equal(pausedPartitions(consumer, handle), List.of());
    read = readAll(consumer, handle, RECORDS / 4);
    Check.equal(read.size(), RECORDS / 4);
    for (ConsumerRecords.Record record : read) Check.equal(record.partition.partition, 0);
    Check.equal(consumer.Unsubscribe(handle), 0);
    NativeData assigned = new NativeData();
    Check.equal(consumer.AssignmentList(handle, assigned), 0);
    Check.equal(assigned.partitions().size(), 0);
    consumer.CloseListener(handle, 30000);
  }

  static void refusesWhatItCannotUse() throws InterruptedException {
    fill();
    QuorelJniListener consumer = new QuorelJniListener();
    long handle = open(consumer, null, null);
    String[] one = {TOPIC};
    int[] zero = {0};
    Check.equal(consumer.Poll(handle, -1, new NativeData()), Check.EINVAL);
    Check.equal(consumer.Poll(0, 0, new NativeData()), Check.EINVAL);
    Check.equal(consumer.Poll(handle, 0, null), Check.EINVAL);
    Check.equal(consumer.GetTopicInfo(0, TOPIC), -Check.EINVAL);
    Check.equal(consumer.GetTopicInfo(handle, null), -Check.EINVAL);
    Check.equal(consumer.SubscribeTopics(handle, null, null), Check.EINVAL);
    Check.equal(consumer.SubscribeTopics(handle, new String[] {TOPIC, null}, null), Check.EINVAL);
    Check.equal(consumer.SubscribeRegex(handle, null, null), Check.EINVAL);
    Check.equal(consumer.AssignFeeds(handle, null, zero), Check.EINVAL);
    Check.equal(consumer.AssignFeeds(handle, one, null), Check.EINVAL);
    Check.equal(consumer.AssignFeeds(handle, new String[] {null}, zero), Check.EINVAL);
    Check.equal(consumer.AssignFeeds(handle, new String[0], zero), Check.EINVAL); // Too short.
    Check.equal(consumer.Pause(0, one, zero), Check.EINVAL);
    Check.equal(consumer.Seek(handle, one, zero, null), Check.EINVAL);
    Check.equal(consumer.Seek(handle, one, zero, new long[0]), Check.EINVAL);
    Check.equal(consumer.Commit(handle, one, zero, null, new String[] {""}, true, null), Check.EINVAL);
    Check.equal(consumer.Commit(handle, one, zero, new long[] {0}, null, true, null), Check.EINVAL);
    Check.equal(
        consumer.Commit(handle, one, zero, new long[] {0}, new String[] {null}, true, null),
        Check.EINVAL);
    Check.equal(consumer.EndOffsets(handle, one, zero, null, 1000), Check.EINVAL);
    Check.equal(
        consumer.OffsetsForTimes(handle, one, zero, 1000, new long[1], new long[1], null),
        Check.EINVAL);
    Check.equal(consumer.QueryCursor(handle, null, 0, new QuorelOffsetResult()), Check.EINVAL);
    Check.equal(consumer.QueryPosition(handle, null, 0, new NativeData()), Check.EINVAL);
    Check.equal(consumer.QueryCursor(handle, TOPIC, 0, null), Check.EINVAL);
    Check.equal(consumer.QueryPosition(handle, TOPIC, 0, null), Check.EINVAL);
    // The strict full-name rule.
    String longest = "t".repeat(255);
    for (String bad :
        new String[] {"/s:", "/:t", "s:t", "/s:t t", "/s:" + longest + "x", "/a/b:c:d", "/s:.."}) {
      Check.equal(consumer.AssignFeeds(handle, new String[] {bad}, zero), Check.EINVAL);
      Check.equal(consumer.QueryPosition(handle, bad, 0, new NativeData()), Check.EINVAL);
    }
    // Joins that cannot be made answer ARGUMENTS_INVALID (9).
    Check.equal(joinStatus(consumer.Join(0, new byte[0], null)), 9);
    Check.equal(joinStatus(consumer.Join(handle, new byte[] {(byte) 0xff, 0x01}, null)), 9);
    Check.equal(joinStatus(consumer.Join(handle, null, null)), 9);
    // Nothing refused above broke the consumer.
    Check.equal(consumer.SubscribeTopics(handle, new String[0], null), 0);
    consumer.Wakeup(0);
    consumer.CloseListener(0, 0);
    consumer.CloseListener(handle, 30000);
  }
}
