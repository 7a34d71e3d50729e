// A tour of the Java natives of streams: create a stream and a topic, produce records with keys
// and a header, read them back in a consumer group, commit, and print what was read. The stream
// stays for examples/streams.c, which scripts/demo runs next.
//
//   java -cp <the Java classes> -Djava.library.path=<the library's folder> Streams.java

import com.vorn.fs.jni.ConsumerRecords;
import com.vorn.fs.jni.NativeData;
import com.vorn.fs.jni.QuorelJniAdmin;
import com.vorn.fs.jni.QuorelJniListener;
import com.vorn.fs.jni.QuorelJniProducer;
import com.vorn.fs.jni.QuorelProducerResult;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

public final class Streams {
  static final String STREAM = "/streams-example";
  static final String TOPIC = STREAM + ":greetings";
  static final int RECORDS = 10;
  /** A QuorelStreamDescriptor that lets producers create topics, of 4 partitions. */
  static final byte[] AUTO_CREATE = {0x0a, 0x04, 0x08, 0x01, 0x10, 0x04};

  private static void check(boolean ok, String what, long code) {
    if (ok) return;
    System.err.println(what + " failed with error " + code);
    System.exit(1);
  }

  /** Sends the records in one call: each one's topic, key, value and header laid end to end. */
  static void produce() throws InterruptedException {
    QuorelJniProducer producer = new QuorelJniProducer();
    long handle =
        producer.OpenProducer(
            "streams-example", 300000, true, true, false, 33554432, 3000, 300000, null, null);
    check(handle != 0, "OpenProducer", 0);
    ByteArrayOutputStream data = new ByteArrayOutputStream();
    List<Integer> ends = new ArrayList<>();
    int[] partitions = new int[RECORDS];
    long[] timestamps = new long[RECORDS];
    int[] headerCounts = new int[RECORDS];
    QuorelProducerResult[] results = new QuorelProducerResult[RECORDS];
    for (int i = 0; i < RECORDS; i++) {
      for (String piece :
          new String[] {TOPIC, "key" + i, "hello number " + i, "origin", "java example"}) {
        data.writeBytes(piece.getBytes(StandardCharsets.UTF_8));
        ends.add(data.size());
      }
      partitions[i] = -1; // By the key's hash.
      timestamps[i] = -1;
      headerCounts[i] = 1;
      results[i] = new QuorelProducerResult();
    }
    int err =
        producer.Send(
            handle,
            1,
            data.toByteArray(),
            data.size(),
            ends.stream().mapToInt(Integer::intValue).toArray(),
            partitions,
            timestamps,
            headerCounts,
            results,
            RECORDS);
    check(err == 0, "Send", err);
    check(producer.Flush(handle) == 0, "Flush", -1);
    for (QuorelProducerResult result : results) {
      check(result.await(30000) && result.error() == 0, "A record", result.error());
    }
    producer.CloseProducer(handle);
  }

  static void consume() {
    QuorelJniListener consumer = new QuorelJniListener();
    long handle =
        consumer.OpenListener(
            "streams-example-reader", "java-example", 300000, true, false, 1000, null, 300000,
            1048576, 52428800, 1, 500, "earliest", STREAM, 33554432, false, null, 0, -1);
    check(handle != 0, "OpenListener", 0);
    int err = consumer.SubscribeTopics(handle, new String[] {TOPIC}, null);
    check(err == 0, "SubscribeTopics", err);
    int read = 0;
    for (int polls = 0; read < RECORDS && polls < 100; polls++) {
      NativeData result = new NativeData();
      err = consumer.Poll(handle, 1000, result);
      check(err == 0, "Poll", err);
      for (ConsumerRecords.Feed feed : ConsumerRecords.decode(result).feeds) {
        check(feed.error == 0, "Partition " + feed.partition, feed.error);
        for (ConsumerRecords.Record record : feed.records) {
          String header =
              record.headers.isEmpty()
                  ? ""
                  : " (" + new String(record.headers.get(0)[1], StandardCharsets.UTF_8) + ")";
          System.out.println(
              "read "
                  + record.keyText()
                  + " = "
                  + record.valueText()
                  + header
                  + " from "
                  + record.partition
                  + " at offset "
                  + record.offset);
          read++;
        }
      }
    }
    check(read == RECORDS, "Reading all records", read);
    err = consumer.CommitAll(handle, true, null);
    check(err == 0, "CommitAll", err);
    consumer.CloseListener(handle, 30000);
    System.out.println("read back " + read + " records");
  }

  public static void main(String[] args) throws Exception {
    long admin = QuorelJniAdmin.OpenAdmin(null);
    check(admin != 0, "OpenAdmin", 0);
    int err = QuorelJniAdmin.CreateStream(admin, STREAM, AUTO_CREATE, null);
    check(err == 0, "CreateStream", err);
    err = QuorelJniAdmin.CreateTopic(admin, TOPIC, 4, 1);
    check(err == 0, "CreateTopic", err);
    QuorelJniAdmin.CloseAdmin(admin);
    produce();
    consume();
  }
}
