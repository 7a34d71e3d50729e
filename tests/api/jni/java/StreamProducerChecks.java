import com.vorn.fs.jni.QuorelJniAdmin;
import com.vorn.fs.jni.QuorelJniProducer;
import com.vorn.fs.jni.QuorelProducerResult;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;

/** The stream producer's natives, on a stream that creates its topics with 4 partitions. */
final class StreamProducerChecks {
  /** Autocreated topics of 4 partitions. */
  static final byte[] AUTO_CREATE = {0x0a, 0x04, 0x08, 0x01, 0x10, 0x04};

  private StreamProducerChecks() {}

  /** A producer that remembers the size of every chunk of results. */
  static final class Recorder extends QuorelJniProducer {
    final List<Integer> chunks = new ArrayList<>();
    boolean throwing; // Each call throws once it has taken its results.

    @Override
    protected void handleJniCallbacks(
        int count,
        long[] offsets,
        long[] timestamps,
        QuorelProducerResult[] results,
        int partition,
        int error) {
      synchronized (chunks) {
        chunks.add(count);
      }
      super.handleJniCallbacks(count, offsets, timestamps, results, partition, error);
      if (throwing) throw new IllegalStateException("thrown by a call-back");
    }
  }

  /** The arrays of one Send call. */
  static final class Call {
    final ByteArrayOutputStream data = new ByteArrayOutputStream();
    final List<Integer> boundaries = new ArrayList<>();
    final List<Integer> partitions = new ArrayList<>();
    final List<Long> timestamps = new ArrayList<>();
    final List<Integer> headerCounts = new ArrayList<>();

    void piece(String text) {
      data.writeBytes(text.getBytes(StandardCharsets.UTF_8));
      boundaries.add(data.size());
    }

    Call add(String topic, String key, String value, int partition, String... headers) {
      piece(topic);
      piece(key);
      piece(value);
      for (String header : headers) piece(header);
      partitions.add(partition);
      timestamps.add(-1L);
      headerCounts.add(headers.length / 2);
      return this;
    }

    int count() {
      return partitions.size();
    }

    QuorelProducerResult[] results() {
      QuorelProducerResult[] results = new QuorelProducerResult[count()];
      for (int i = 0; i < results.length; i++) results[i] = new QuorelProducerResult();
      return results;
    }

    int send(QuorelJniProducer producer, long handle, QuorelProducerResult[] results, int length) {
      return producer.Send(
          handle,
          7,
          data.toByteArray(),
          length,
          boundaries.stream().mapToInt(Integer::intValue).toArray(),
          partitions.stream().mapToInt(Integer::intValue).toArray(),
          timestamps.stream().mapToLong(Long::longValue).toArray(),
          headerCounts.stream().mapToInt(Integer::intValue).toArray(),
          results,
          count());
    }

    int send(QuorelJniProducer producer, long handle, QuorelProducerResult[] results) {
      return send(producer, handle, results, data.size());
    }
  }

  static long open(QuorelJniProducer producer) {
    return open(producer, "/apps/jp", 300000);
  }

  static long open(QuorelJniProducer producer, String stream, long metadataMaxAgeMs) {
    return open(producer, stream, metadataMaxAgeMs, false);
  }

  static long open(
      QuorelJniProducer producer, String stream, long metadataMaxAgeMs, boolean idempotent) {
    long admin = QuorelJniAdmin.OpenAdmin(null);
    Check.equal(QuorelJniAdmin.CreateStream(admin, stream, AUTO_CREATE, null), 0);
    QuorelJniAdmin.CloseAdmin(admin);
    long handle =
        producer.OpenProducer(
            "jp", 300000, true, true, idempotent, 33554432, 3000, metadataMaxAgeMs, null, null);
    Check.that(handle != 0);
    return handle;
  }

  /** Topics of a stream whose name is not ASCII are reported by names that Java can split. */
  static void metadataOfNamesBeyondAscii() throws InterruptedException {
    QuorelJniProducer producer = new QuorelJniProducer();
    String stream = "/apps/str\u00e9am\u20ac";
    long handle = open(producer, stream, 1000);
    Check.equal(producer.GetTopicInfo(handle, stream + ":t"), 4);
    Check.equal(producer.GetTopicInfo(handle, stream + ":u"), 4);
    Set<String> expected = Set.of(stream + ":t 4", stream + ":u 4");
    long until = System.currentTimeMillis() + 30000;
    synchronized (producer.metadataReports) {
      while (!new HashSet<>(producer.metadataReports).containsAll(expected)
          && System.currentTimeMillis() < until) {
        producer.metadataReports.wait(100);
      }
      Check.that(new HashSet<>(producer.metadataReports).containsAll(expected));
      for (String report : producer.metadataReports) Check.that(expected.contains(report));
    }
    producer.CloseProducer(handle);
  }

  static void awaitAll(QuorelProducerResult[] results) throws InterruptedException {
    for (QuorelProducerResult result : results) Check.that(result.await(30000));
  }

  static void sendsInBulk() throws InterruptedException {
    Recorder producer = new Recorder();
    long handle = open(producer);
    Check.equal(producer.GetDefaultClusterPath(handle), "/vorn/" + Check.CLUSTER);
    Check.equal(producer.GetTopicInfo(handle, "/apps/jp:t"), 4);
    Call call = new Call();
    for (int i = 0; i < 1000; i++) {
      call.add("/apps/jp:t", "k" + i, "value " + i, i % 4, "h1", "a" + i, "h2", "");
    }
    QuorelProducerResult[] results = call.results();
    Check.equal(call.send(producer, handle, results), 0);
    Check.equal(producer.Flush(handle), 0);
    awaitAll(results);
    List<Set<Long>> offsets = new ArrayList<>();
    for (int p = 0; p < 4; p++) offsets.add(new HashSet<>());
    for (int i = 0; i < results.length; i++) {
      Check.equal(results[i].completions(), 1);
      Check.equal(results[i].error(), 0);
      Check.equal(results[i].partition(), i % 4);
      Check.that(offsets.get(i % 4).add(results[i].offset()));
    }
    for (Set<Long> partition : offsets) {
      Check.equal(partition.size(), 250);
      for (long offset = 0; offset < 250; offset++) Check.that(partition.contains(offset));
    }
    int total = 0;
    synchronized (producer.chunks) {
      for (int chunk : producer.chunks) {
        Check.that(chunk > 0 && chunk <= 400);
        total += chunk;
      }
    }
    Check.equal(total, 1000);
    producer.CloseProducer(handle);
  }

  /**
   * The records of one partition come back in chunks of one set of arrays; a call-back that
   * throws stops none of the later chunks.
   */
  static void chunksOfOnePartitionReachACallBackThatThrows() throws InterruptedException {
    Recorder producer = new Recorder();
    producer.throwing = true;
    long handle = open(producer, "/apps/jp", 300000, true);
    Call call = new Call();
    for (int i = 0; i < 1000; i++) call.add("/apps/jp:one", "", "value " + i, 0);
    QuorelProducerResult[] results = call.results();
    Check.equal(call.send(producer, handle, results), 0);
    Check.equal(producer.Flush(handle), 0);
    awaitAll(results);
    Set<Long> offsets = new HashSet<>();
    for (QuorelProducerResult result : results) {
      Check.equal(result.completions(), 1);
      Check.equal(result.error(), 0);
      Check.that(offsets.add(result.offset()));
    }
    Check.equal(offsets.size(), 1000);
    synchronized (producer.chunks) {
      for (int chunk : producer.chunks) Check.that(chunk > 0 && chunk <= 400);
      Check.that(producer.chunks.contains(400)); // A job's records took more than one chunk.
    }
    producer.CloseProducer(handle);
  }

  static void refusedCalls() throws InterruptedException {
    QuorelJniProducer producer = new QuorelJniProducer();
    long handle = open(producer);
    Check.equal(producer.GetTopicInfo(handle, "/apps/jp:r"), 4);
    Check.that(producer.GetTopicInfo(handle, "/apps/none:r") < 0);

    // Boundaries beyond the data, boundaries that fall back, and no handle: every record is
    // refused with EINVAL and nothing is sent.
    Call overrun = new Call().add("/apps/jp:r", "k", "v", 0).add("/apps/jp:r", "k", "v", 1);
    QuorelProducerResult[] results = overrun.results();
    Check.equal(overrun.send(producer, handle, results, overrun.data.size() - 1), Check.EINVAL);
    expectRefused(results);

    Call backwards = new Call().add("/apps/jp:r", "k", "v", 0).add("/apps/jp:r", "k", "v", 1);
    backwards.boundaries.set(4, 2);
    results = backwards.results();
    Check.equal(backwards.send(producer, handle, results), Check.EINVAL);
    expectRefused(results);

    results = overrun.results();
    Check.equal(overrun.send(producer, 0, results), Check.EINVAL);
    expectRefused(results);

    // A header without a key fails its record alone; each refused record hears its own error.
    long admin = QuorelJniAdmin.OpenAdmin(null);
    Check.equal(QuorelJniAdmin.CreateStream(admin, "/apps/fixed", new byte[0], null), 0);
    QuorelJniAdmin.CloseAdmin(admin);
    Call headers =
        new Call()
            .add("/apps/fixed:r", "k", "v", 0)
            .add("/apps/jp:r", "k", "v", 2, "", "x")
            .add("/apps/jp:r", "k", "v", 2);
    results = headers.results();
    Check.equal(headers.send(producer, handle, results), 0);
    Check.equal(producer.Flush(handle), 0);
    awaitAll(results);
    Check.equal(results[0].error(), Check.EPERM); // The stream makes no topics.
    Check.equal(results[0].offset(), -1);
    Check.equal(results[1].error(), Check.EINVAL);
    Check.equal(results[1].offset(), -1);
    Check.equal(results[2].error(), 0);
    Check.equal(results[2].offset(), 0);

    Check.equal(producer.Flush(0), 0);
    Check.equal(producer.GetTopicInfo(0, "/apps/jp:r"), -Check.EINVAL);
    Check.equal(producer.GetDefaultClusterPath(0), null);
    producer.CloseProducer(0);
    producer.CloseProducer(handle);
  }

  static void expectRefused(QuorelProducerResult[] results) throws InterruptedException {
    awaitAll(results);
    for (QuorelProducerResult result : results) {
      Check.equal(result.completions(), 1);
      Check.equal(result.error(), Check.EINVAL);
      Check.equal(result.offset(), -1);
    }
  }
}
