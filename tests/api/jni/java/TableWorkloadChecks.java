import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VornClient;
import com.vorn.fs.jni.VornGet;
import com.vorn.fs.jni.VornKeyValue;
import com.vorn.fs.jni.VornPut;
import com.vorn.fs.jni.VornResult;
import com.vorn.fs.jni.VornScan;
import com.vorn.fs.jni.VornTableTools;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Asynchronous and buffered puts, gets and scans of the table "/t" (families 1 and 2, tablets
 * from "g" and from "p") by threads that each own their rows, while the test disturbs the
 * cluster. Every outcome is printed as a line "w THREAD ...", in the thread's order, for the test
 * to hold against its model: "put KEY VALUE STATUS", "get STATUS KEY:BLOCK...", "scan BUCKET
 * STATUS KEY:BLOCK...", and after the run "final KEY:BLOCK", where a block is the hex of the
 * row's family 1, or "-" without one.
 *
 * <p>Arguments: the seed, the seconds to run, the file to write once the threads are done, and
 * the file whose coming (once the test has stopped disturbing) starts the final reads.
 */
final class TableWorkloadChecks {
  static final int THREADS = 2;
  static final int ROWS = 9;
  static final String BUCKETS = "ahq"; // The first bytes of a thread's rows: one per tablet.
  static final long PATIENCE_MS = 120_000; // Beyond the run, before a wait counts as a hang.
  static final long REFUSED_MS = 5_000; // For the call-back of a put that may have been refused.
  static final int EAGAIN = 11;
  static final int OPEN_TRIES = 100;
  static final int LEAST_STEPS = 40; // Of each thread, however slow the machine, so that faults come.

  private TableWorkloadChecks() {}

  /** A put that counts how often done() told it its outcome. */
  static final class Counted extends VornPut {
    final AtomicInteger calls = new AtomicInteger();
    volatile int outcome;
    boolean refused; // Not called back after the call refused it or one before it.

    @Override
    public void done() {
      for (VornPut put = this; put != null; put = put.next) {
        Counted counted = (Counted) put;
        counted.outcome = status; // The first put of those completed carries the status.
        counted.calls.incrementAndGet();
      }
    }
  }

  static String key(int thread, int row) {
    return BUCKETS.charAt(row % BUCKETS.length()) + "-j" + thread + "-r" + row;
  }

  static String block(VornResult result) {
    if (result.bufBytes == null || result.cfIds == null) return "-";
    for (int i = 0; i < result.cfIds.length; ++i) {
      if (result.cfIds[i] != 1) continue;
      int end = i + 1 < result.cfIds.length ? result.familyOffsets[i + 1] : result.bufSize;
      return end > result.familyOffsets[i]
          ? TableChecks.hex(result.bufBytes, result.familyOffsets[i], end)
          : "-";
    }
    return "-";
  }

  static final class Worker extends Thread {
    final int index;
    final long client;
    final long table;
    final Random random;
    final long end;
    final List<Counted> puts = new ArrayList<>();
    volatile Exception failure;

    Worker(int index, long client, long table, long seed, long end) {
      this.index = index;
      this.client = client;
      this.table = table;
      this.random = new Random(seed * 1000 + index);
      this.end = end;
    }

    void say(String line) {
      System.out.println("w " + index + " " + line);
    }

    @Override
    public void run() {
      try {
        for (int done = 0; done < LEAST_STEPS || System.currentTimeMillis() < end; ++done) {
          int dice = random.nextInt(4);
          if (dice < 2) {
            put();
          } else if (dice == 2) {
            get();
          } else {
            scan();
          }
        }
      } catch (Exception thrown) {
        failure = thrown;
      }
    }

    String value() {
      StringBuilder text = new StringBuilder();
      for (int n = 1 + random.nextInt(20); n > 0; --n) text.append((char) ('a' + random.nextInt(26)));
      return text.toString();
    }

    /** A few puts of one cell "q" of family 1, each asynchronous or buffered, and a flush. */
    void put() throws Exception {
      int count = 1 + random.nextInt(4);
      VornPut[] sent = new VornPut[count];
      String[] values = new String[count];
      for (int i = 0; i < count; ++i) {
        Counted put = new Counted();
        put.key = TableChecks.bytes(key(index, random.nextInt(ROWS)));
        put.type = random.nextBoolean() ? VornPut.TYPE_PUT_ROW_ASYNC : VornPut.TYPE_PUT_ROW_BUFFERED;
        values[i] = value();
        put.numFamilies = 1;
        put.families = new int[] {1};
        put.cellsPerFamily = new int[] {1};
        put.numCells = 1;
        // An asynchronous put names its cell's column and value apart, a buffered one by regions.
        VornKeyValue cell;
        if (put.type == VornPut.TYPE_PUT_ROW_ASYNC) {
          cell = new VornKeyValue();
          cell.qualifier = TableChecks.bytes("q");
          cell.value = TableChecks.bytes(values[i]);
        } else {
          cell = TableChecks.cell("q", values[i]);
        }
        put.keyvals = new VornKeyValue[] {cell};
        put.rowTotalBytes = put.key.length + 1 + values[i].length();
        sent[i] = put;
        puts.add(put);
      }
      // A refused put and those after it are never called back; the call gives the code.
      int refused = VornTableTools.PutOrDeleteRPC(client, table, sent, false, false, false, null);
      VornTableTools.FlushPuts(client, table);
      for (int i = 0; i < count; ++i) {
        Counted put = (Counted) sent[i];
        long patience = refused == 0 ? PATIENCE_MS : REFUSED_MS;
        for (long waited = 0; put.calls.get() == 0 && waited < patience; ++waited) Thread.sleep(1);
        if (put.calls.get() == 0 && refused == 0) {
          throw new AssertionError("a put was not called back");
        }
        put.refused = put.calls.get() == 0;
        int outcome = put.refused ? refused : put.outcome;
        say("put " + new String(put.key, StandardCharsets.UTF_8) + " " + values[i] + " " + outcome);
      }
    }

    /** One to three rows, one of which may come twice. */
    void get() throws Exception {
      VornGet[] gets = new VornGet[1 + random.nextInt(3)];
      for (int i = 0; i < gets.length; ++i) gets[i] = TableChecks.get(key(index, random.nextInt(ROWS)));
      say(read(gets));
    }

    String read(VornGet[] gets) {
      int status = VornTableTools.GetRPC(client, table, gets, true, false, null);
      StringBuilder line = new StringBuilder("get " + status);
      if (status == 0) {
        for (VornGet get : gets) {
          line.append(' ').append(new String(get.key, StandardCharsets.UTF_8));
          line.append(':').append(block(get.result));
        }
      }
      if (gets[0].arenaAddr != 0) VornTableTools.FreeArena(client, table, gets[0].arenaAddr);
      return line.toString();
    }

    /** The thread's rows of one bucket, a few at a time. */
    void scan() {
      int bucket = random.nextInt(BUCKETS.length());
      String prefix = BUCKETS.charAt(bucket) + "-j" + index + "-";
      VornScan scan = new VornScan();
      scan.startRow = TableChecks.bytes(prefix);
      scan.stopRow = TableChecks.bytes(BUCKETS.charAt(bucket) + "-j" + index + ".");
      scan.shouldFlush = true;
      long scanner = VornTableTools.GetScanner(client, table, scan, null);
      if (scanner == 0) {
        say("scan " + bucket + " -1");
        return;
      }
      StringBuilder rows = new StringBuilder();
      int status = 0;
      for (boolean more = true; more && status == 0; ) {
        VornResult[] results = new VornResult[1 + random.nextInt(3)];
        for (int i = 0; i < results.length; ++i) results[i] = new VornResult();
        // A step gives the rows of one buffer at most; the scan ends at a step that gives none.
        status = VornTableTools.ScanNext(client, table, scanner, results.length, results, null);
        more = results[0].bufBytes != null;
        for (VornResult result : results) {
          if (status != 0 || result.bufBytes == null) break;
          rows.append(' ').append(new String(result.bufBytes, 0, result.keyLength, StandardCharsets.UTF_8));
          rows.append(':').append(block(result));
        }
      }
      VornTableTools.ScannerClose(client, table, scanner);
      say("scan " + bucket + " " + status + rows);
    }

    /** Every row, after the run. */
    void readAll() {
      for (int row = 0; row < ROWS; ++row) {
        say("final " + read(new VornGet[] {TableChecks.get(key(index, row))}).substring(4));
      }
    }
  }

  /** Shows where the worker waits, and fails. */
  static void hung(Worker worker) {
    StringBuilder where = new StringBuilder("worker " + worker.index + " hangs:");
    for (StackTraceElement frame : worker.getStackTrace()) where.append("\n  at ").append(frame);
    throw new AssertionError(where.toString());
  }

  /** The table, opened again while the table service answers that it is busy, as it may. */
  static long open(long client) {
    for (int tries = 1; ; ++tries) {
      JNIErrorValue err = new JNIErrorValue();
      long table = VornClient.opentable(client, "/t", err, null);
      if (err.error != EAGAIN || tries == OPEN_TRIES) {
        Check.equal(err.error, 0);
        Check.that(table != 0);
        return table;
      }
    }
  }

  static void run() throws Exception {
    long seed = Long.parseLong(Check.arg(0));
    long end = System.currentTimeMillis() + 1000 * Long.parseLong(Check.arg(1));
    long client = TableChecks.client();
    long table = open(client);
    List<Worker> workers = new ArrayList<>();
    for (int t = 0; t < THREADS; ++t) workers.add(new Worker(t, client, table, seed, end));
    for (Worker worker : workers) {
      worker.setDaemon(true);
      worker.start();
    }
    for (Worker worker : workers) {
      worker.join(end - System.currentTimeMillis() + PATIENCE_MS);
      if (worker.isAlive()) hung(worker);
    }
    for (Worker worker : workers) {
      if (worker.failure != null) throw worker.failure;
    }
    Files.write(Paths.get(Check.arg(2)), new byte[0]);

    Path go = Paths.get(Check.arg(3));
    for (long waited = 0; !Files.exists(go); waited += 10) {
      if (waited > PATIENCE_MS) throw new AssertionError("the test never said go");
      Thread.sleep(10);
    }
    for (Worker worker : workers) worker.readAll();
    for (Worker worker : workers) {
      for (Counted put : worker.puts) Check.equal(put.calls.get(), put.refused ? 0 : 1);
    }
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }
}
