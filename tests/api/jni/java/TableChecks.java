import com.vorn.fs.jni.GatewaySource;
import com.vorn.fs.jni.IPPort;
import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VornClient;
import com.vorn.fs.jni.VornGet;
import com.vorn.fs.jni.VornEncodedRecord;
import com.vorn.fs.jni.VornIncrement;
import com.vorn.fs.jni.VornIndexSyncTracker;
import com.vorn.fs.jni.VornKeyValue;
import com.vorn.fs.jni.VornPut;
import com.vorn.fs.jni.VornResult;
import com.vorn.fs.jni.VornRowConstraint;
import com.vorn.fs.jni.VornScan;
import com.vorn.fs.jni.VornTableTools;
import com.vorn.fs.jni.VornUpdateResult;
import com.vorn.fs.jni.VornUserInfo;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The row natives of tables. The table "/t" has the families 1 and 2; rows are printed as
 * "row <key> <family>:<hex of its block>..." for the test to decode.
 */
final class TableChecks {
  static final int EOPNOTSUPP = 95;

  private TableChecks() {}

  static byte[] bytes(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  /** A put whose done() records each put of its chain, and on which thread it ran. */
  static final class Recorded extends VornPut {
    static final ConcurrentLinkedQueue<String> completed = new ConcurrentLinkedQueue<>();
    static final AtomicInteger chains = new AtomicInteger();
    static final AtomicInteger onCaller = new AtomicInteger();
    static volatile Thread caller;

    @Override
    public void done() {
      if (Thread.currentThread() == caller) onCaller.incrementAndGet();
      for (VornPut put = this; put != null; put = put.next) {
        completed.add(new String(put.key, StandardCharsets.UTF_8) + "=" + status);
      }
      // Last, for those who wait for it.
      chains.incrementAndGet();
    }
  }

  /** One cell of family 1 in the form of the put's kind. */
  static VornPut put(String key, byte type, String column, String value) {
    VornPut put = new Recorded();
    put.key = bytes(key);
    put.type = type;
    if (column == null) {
      put.numFamilies = 0;
      put.families = new int[0];
      put.cellsPerFamily = new int[0];
      put.keyvals = new VornKeyValue[0];
      return put;
    }
    VornKeyValue cell;
    if (type == VornPut.TYPE_PUT_ROW_ASYNC) {
      cell = new VornKeyValue();
      cell.qualifier = bytes(column);
      cell.value = bytes(value);
    } else {
      cell = cell(column, value);
    }
    put.numFamilies = 1;
    put.families = new int[] {1};
    put.cellsPerFamily = new int[] {1};
    put.numCells = 1;
    put.keyvals = new VornKeyValue[] {cell};
    put.rowTotalBytes = key.length() + column.length() + value.length();
    return put;
  }

  /** A cell that names its column and value by regions of serializedKeyValue. */
  static VornKeyValue cell(String column, String value) {
    VornKeyValue cell = new VornKeyValue();
    byte[] c = bytes(column);
    byte[] v = bytes(value);
    cell.serializedKeyValue = new byte[c.length + v.length + 3];
    System.arraycopy(c, 0, cell.serializedKeyValue, 1, c.length);
    System.arraycopy(v, 0, cell.serializedKeyValue, c.length + 3, v.length);
    cell.columnOff = 1;
    cell.columnLen = c.length;
    cell.valueOff = c.length + 3;
    cell.valueLen = v.length;
    return cell;
  }

  static long client() {
    return ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
  }

  static long open(long client, String path) {
    JNIErrorValue err = new JNIErrorValue();
    long table = VornClient.opentable(client, path, err, null);
    Check.equal(err.error, 0);
    Check.that(table != 0);
    return table;
  }

  static String hex(byte[] bytes, int from, int to) {
    StringBuilder text = new StringBuilder();
    for (int i = from; i < to; ++i) text.append(String.format("%02x", bytes[i] & 0xff));
    return text.toString();
  }

  static void print(String key, VornResult result) {
    StringBuilder line = new StringBuilder("row " + key);
    for (int i = 0; i < result.cfIds.length; ++i) {
      int end = i + 1 < result.cfIds.length ? result.familyOffsets[i + 1] : result.bufSize;
      line.append(' ').append(result.cfIds[i]).append(':');
      line.append(hex(result.bufBytes, result.familyOffsets[i], end));
    }
    System.out.println(line);
  }

  static VornGet get(String key) {
    VornGet get = new VornGet();
    get.key = bytes(key);
    return get;
  }

  /** An increment of row `key`, one delta for each column of family 1. */
  static VornIncrement increment(String key, long[] deltas, String... columns) {
    VornIncrement inc = new VornIncrement();
    inc.key = bytes(key);
    inc.rowConstraint = new VornRowConstraint();
    inc.rowConstraint.numFamilies = 1;
    inc.rowConstraint.families = new int[] {1};
    inc.rowConstraint.columnsPerFamily = new int[] {columns.length};
    inc.rowConstraint.numColumns = columns.length;
    inc.rowConstraint.columns = new byte[columns.length][];
    for (int i = 0; i < columns.length; ++i) inc.rowConstraint.columns[i] = bytes(columns[i]);
    inc.deltas = deltas;
    return inc;
  }

  static void waitFor(int chains) throws InterruptedException {
    for (int i = 0; i < 1000 && Recorded.chains.get() < chains; ++i) Thread.sleep(10);
    Check.equal(Recorded.chains.get(), chains);
  }

  /** Synchronous, asynchronous and buffered puts, and their completions; then gets. */
  static void putsAndGets() throws Exception {
    long client = client();
    long table = open(client, "/t");
    Recorded.caller = Thread.currentThread();
    VornPut[] puts = {
      put("a", VornPut.TYPE_PUT_ROW, "q", "sync"),
      put("h", VornPut.TYPE_PUT_ROW_ASYNC, "q", "async"),
      put("r", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "buffered"),
      put("x", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "more"),
    };
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, puts, false, false, false, null), 0);
    Check.equal(VornTableTools.FlushPuts(client, table), 0);
    // h lies in the second tablet, r and x in the third: two flushes, each completing its chain.
    waitFor(2);
    List<String> done = new ArrayList<>(Recorded.completed);
    done.sort(null);
    Check.equal(done.toArray(), new Object[] {"h=0", "r=0", "x=0"});
    Check.equal(Recorded.onCaller.get(), 0);

    // An empty asynchronous put completes at once, with no next.
    Recorded.completed.clear();
    VornPut[] empty = {put("e", VornPut.TYPE_PUT_ROW_ASYNC, null, null)};
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, empty, false, false, false, null), 0);
    Check.equal(Recorded.completed.toArray(), new Object[] {"e=0"});

    VornGet[] gets = {get("a"), get("h"), get("r"), get("missing")};
    Check.equal(VornTableTools.GetRPC(client, table, gets, true, false, null), 0);
    for (int i = 0; i < 3; ++i) print(new String(gets[i].key, StandardCharsets.UTF_8), gets[i].result);
    Check.equal(gets[3].result.cfIds.length, 0);
    Check.that(gets[0].arenaAddr != 0);
    Check.equal(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), 0);
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * Puts a row of five cells in two families whose key and values fill hundreds of bytes beside
   * rows of one cell, in two calls, and reads them back in a call of three gets and then one of one
   * get with a shorter key, printing each row as "row CALL-INDEX".
   */
  static void wideRowsBesideNarrowOnes() throws Exception {
    long client = client();
    long table = open(client, "/t");
    String value = "v".repeat(150);
    VornPut wide = new VornPut();
    wide.key = bytes("a" + "k".repeat(60));
    wide.type = VornPut.TYPE_PUT_ROW_BUFFERED;
    wide.numFamilies = 2;
    wide.families = new int[] {1, 2};
    wide.cellsPerFamily = new int[] {3, 2};
    wide.numCells = 5;
    wide.keyvals =
        new VornKeyValue[] {
          cell("a", value + 1), cell("b", value + 2), cell("c", value + 3), cell("d", value + 4),
          cell("e", value + 5)
        };
    wide.rowTotalBytes = wide.key.length + 5 * (1 + value.length() + 1);
    VornPut[] first = {wide, put("b", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "one")};
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, first, false, false, false, null), 0);
    Check.equal(VornTableTools.FlushPuts(client, table), 0);
    VornPut[] second = {
      put("c", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "two"),
      put("d", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "three")
    };
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, second, false, false, false, null), 0);
    Check.equal(VornTableTools.FlushPuts(client, table), 0);

    VornGet[] three = {get(new String(wide.key, StandardCharsets.UTF_8)), get("b"), get("c")};
    Check.equal(VornTableTools.GetRPC(client, table, three, false, false, null), 0);
    for (int i = 0; i < three.length; ++i) print("1-" + i, three[i].result);
    Check.equal(VornTableTools.FreeArena(client, table, three[0].arenaAddr), 0);
    VornGet[] one = {get("d")};
    Check.equal(VornTableTools.GetRPC(client, table, one, false, false, null), 0);
    print("2-0", one[0].result);
    Check.equal(VornTableTools.FreeArena(client, table, one[0].arenaAddr), 0);
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * Reads the same three gets in five calls while their rows change between calls: the same rows
   * three times, then the first longer and the second with a second family, then the third
   * shorter. Each call must give every result arrays of its own, none of an earlier call or of
   * another result; the rows of calls 3 and 5 are printed as "CALL-INDEX".
   */
  static void repeatedGetsOfChangingRows() throws Exception {
    long client = client();
    long table = open(client, "/t");
    String[] keys = {"p0", "p1", "p2"};
    for (String key : keys) putNow(client, table, put(key, VornPut.TYPE_PUT_ROW, "q", "same"));
    VornGet[] gets = {get("p0"), get("p1"), get("p2")};
    Set<Object> seen = Collections.newSetFromMap(new IdentityHashMap<>());
    for (int call = 1; call <= 5; ++call) {
      if (call == 4) {
        putNow(client, table, put("p0", VornPut.TYPE_PUT_ROW, "q", "much longer now"));
        VornPut second = put("p1", VornPut.TYPE_PUT_ROW, "q", "same");
        second.numFamilies = 2;
        second.families = new int[] {1, 2};
        second.cellsPerFamily = new int[] {1, 1};
        second.numCells = 2;
        second.keyvals = new VornKeyValue[] {cell("q", "same"), cell("r", "other")};
        second.rowTotalBytes = second.key.length + 1 + 4 + 1 + 5;
        putNow(client, table, second);
      }
      if (call == 5) putNow(client, table, put("p2", VornPut.TYPE_PUT_ROW, "q", "s"));
      Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
      for (int i = 0; i < gets.length; ++i) {
        VornResult result = gets[i].result;
        Check.that(seen.add(result.bufBytes));
        Check.that(seen.add(result.cfIds));
        Check.that(seen.add(result.familyOffsets));
        Check.equal(result.bufBytes.length, result.bufSize);
        if (call == 3 || call == 5) print(call + "-" + i, result);
      }
      Check.equal(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), 0);
    }
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * Gets that ask for an encoded result of the binary table "/t": a call with one is refused with
   * -22 and leaves that get's result alone, and the next call of the same gets without it reads
   * them back. Once in a call of three gets, once in a call of 1,100, each as the last get; the
   * rows of the calls that succeed are printed as "CALL-INDEX", the first three of each.
   */
  static void encodedResultsOfABinaryTable() throws Exception {
    long client = client();
    long table = open(client, "/t");
    for (int i = 0; i < 3; ++i) {
      putNow(client, table, put("e" + i, VornPut.TYPE_PUT_ROW, "q", "v" + i));
    }
    int call = 0;
    for (int count : new int[] {3, 1100}) {
      VornGet[] gets = new VornGet[count];
      for (int i = 0; i < count; ++i) gets[i] = get(i < 3 ? "e" + i : String.format("e%04d", i));
      VornGet last = gets[count - 1];
      last.isEncodedResult = true;
      Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), -22);
      Check.that(last.result.bufBytes == null);
      Check.that(last.result.cfIds == null);
      last.isEncodedResult = false;
      ++call;
      Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
      for (int i = 0; i < 3; ++i) print(call + "-" + i, gets[i].result);
      Check.equal(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), 0);
    }
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * 200 gets of keys in the first tablet, which go in two requests of 100 rows; the first get of
   * the second request has a row constraint of many columns, whose encoding keeps the call busy
   * while the first request is answered, so that the call writes the first results before it waits
   * at all. Rows 0, 99, 100, 150 and 199 were put; prints them as "row INDEX" and checks that the
   * others are empty.
   */
  static void getsAnsweredWhileTheCallStillGroups() throws Exception {
    long client = client();
    long table = open(client, "/t");
    int[] found = {0, 99, 100, 150, 199};
    for (int i : found) {
      putNow(client, table, put(String.format("b%03d", i), VornPut.TYPE_PUT_ROW, "q", "v" + i));
    }
    VornGet[] gets = new VornGet[200];
    for (int i = 0; i < gets.length; ++i) gets[i] = get(String.format("b%03d", i));
    VornRowConstraint wide = new VornRowConstraint();
    int columns = 200000;
    wide.numFamilies = 1;
    wide.families = new int[] {1};
    wide.columnsPerFamily = new int[] {columns};
    wide.numColumns = columns;
    wide.columns = new byte[columns][];
    wide.columns[0] = bytes("q");
    for (int i = 1; i < columns; ++i) wide.columns[i] = bytes("x" + i);
    gets[100].rowConstraint = wide;
    Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
    int next = 0;
    for (int i = 0; i < gets.length; ++i) {
      if (next < found.length && found[next] == i) {
        print(String.valueOf(i), gets[i].result);
        ++next;
      } else {
        Check.equal(gets[i].result.cfIds.length, 0);
        Check.equal(gets[i].result.bufSize, 0);
      }
    }
    Check.equal(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), 0);
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /** One put, flushed. */
  static void putNow(long client, long table, VornPut put) {
    Check.equal(
        VornTableTools.PutOrDeleteRPC(
            client, table, new VornPut[] {put}, false, false, false, null),
        0);
    Check.equal(VornTableTools.FlushPuts(client, table), 0);
  }

  /** Scans the table and prints each row, in pages of two. */
  static void scan() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornScan scan = new VornScan();
    long scanner = VornTableTools.GetScanner(client, table, scan, null);
    Check.that(scanner != 0);
    while (true) {
      VornResult[] results = {new VornResult(), new VornResult()};
      Check.equal(VornTableTools.ScanNext(client, table, scanner, 2, results, null), 0);
      if (results[0].bufBytes == null) break;
      for (VornResult result : results) {
        if (result.bufBytes == null) break;
        String key = new String(result.bufBytes, 0, result.keyLength, StandardCharsets.UTF_8);
        Check.that(result.familyOffsets[0] == result.keyLength);
        print(key, result);
      }
    }
    Check.equal(VornTableTools.ScannerClose(client, table, scanner), 0);
  }

  /** Appends that give back their values, an increment, and a conditional put. */
  static void rowUpdates() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornPut append = put("a", VornPut.TYPE_PUT_ROW, "q", "-more");
    Check.equal(VornTableTools.AppendRPC(client, table, append, true, false, null), 0);
    Check.equal(new String(append.keyvals[0].value, StandardCharsets.UTF_8), "sync-more");

    VornIncrement inc = increment("n", new long[] {5, 7}, "c1", "c2");
    Check.equal(VornTableTools.IncrementRPC(client, table, inc, false, null), 0);
    Check.equal(inc.newValues, new long[] {5, 7});

    VornPut cond = put("a", VornPut.TYPE_PUT_ROW, "q", "replaced");
    Check.equal(
        VornTableTools.CheckAndPutOrDeleteRPC(
            client, table, bytes("a"), true, 1, bytes("q"), bytes("wrong"), cond, false, null),
        0);
    Check.equal(cond.status, 0);
    Check.equal(
        VornTableTools.CheckAndPutOrDeleteRPC(
            client, table, bytes("a"), true, 1, bytes("q"), bytes("sync-more"), cond, false,
            null),
        0);
    Check.equal(cond.status, 1);
  }

  /** Puts a row only while its column q is absent, twice; then the checks of its arguments. */
  static void updateAndGet() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornRowConstraint column = new VornRowConstraint();
    column.numFamilies = 1;
    column.families = new int[] {1};
    column.columnsPerFamily = new int[] {1};
    column.numColumns = 1;
    column.columns = new byte[][] {bytes("q")};
    VornPut first = put("u", VornPut.TYPE_PUT_ROW, "q", "first");
    Check.equal(VornTableTools.UpdateAndGetRPC(
        client, table, bytes("u"), false, true, column, null, new VornPut[] {first}, false, null), 0);
    Check.equal(first.status, 1);
    VornPut second = put("u", VornPut.TYPE_PUT_ROW, "q", "second");
    Check.equal(VornTableTools.UpdateAndGetRPC(
        client, table, bytes("u"), false, true, column, null, new VornPut[] {second}, false, null), 0);
    Check.equal(second.status, 0);
    Check.equal(VornTableTools.UpdateAndGetRPC(
        client, table, null, false, true, column, null, new VornPut[] {second}, false, null), -Check.EINVAL);
    Check.equal(VornTableTools.UpdateAndGetRPC(
        client, table, bytes("u"), false, true, column, new byte[] {1}, new VornPut[] {second}, false, null),
        -Check.EINVAL);
    Check.equal(VornTableTools.UpdateAndGetRPC(
        client, table, bytes("u"), false, true, column, null, new VornPut[0], false, null), -Check.EINVAL);
    Check.equal(VornTableTools.UpdateAndGetRPC(
        client, table, bytes("u"), false, true, column, null, new VornPut[] {null}, false, null), Check.EINVAL);
  }

  /** Bad input gets its code, and the process lives. */
  static void refusals() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornPut good = put("a", VornPut.TYPE_PUT_ROW, "q", "v");
    Check.equal(VornTableTools.PutOrDeleteRPC(client, 0, new VornPut[] {good}, true, true, false, null), Check.EINVAL);
    Check.equal(VornTableTools.FlushPuts(client, 0), Check.EINVAL);
    Check.equal(VornTableTools.GetLastUpdateTime(0), 0);
    Check.equal(VornTableTools.HasSecondaryIndex(client, 0), false);
    Check.equal(VornTableTools.AppendRPC(client, 12345, good, false, false, null), -Check.EINVAL);
    Check.equal(VornTableTools.GetScanner(client, 0, new VornScan(), null), 0L);
    Check.equal(VornTableTools.FreeArena(client, 0, 0), -Check.EINVAL);
    Check.equal(VornTableTools.GetSchema(client, 0, 0), null);

    // A null element among the puts: nothing is sent.
    Check.equal(
        VornTableTools.PutOrDeleteRPC(client, table, new VornPut[] {good, null}, true, true, false, null),
        Check.EINVAL);
    // More families than the put has.
    VornPut lying = put("b", VornPut.TYPE_PUT_ROW, "q", "v");
    lying.numFamilies = 3;
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, new VornPut[] {lying}, true, true, false, null), Check.EINVAL);
    // A column that lies outside its array.
    VornPut outside = put("c", VornPut.TYPE_PUT_ROW, "q", "v");
    outside.keyvals[0].columnLen = 1000;
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, new VornPut[] {outside}, true, true, false, null), Check.EINVAL);
    outside.keyvals[0].columnLen = 1;
    outside.keyvals[0].valueOff = -1;
    Check.equal(VornTableTools.AppendRPC(client, table, outside, false, false, null), -Check.EINVAL);
    // More cells than the put has.
    VornPut short1 = put("d", VornPut.TYPE_PUT_ROW, "q", "v");
    short1.cellsPerFamily = new int[] {2};
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, new VornPut[] {short1}, true, true, false, null), Check.EINVAL);
    // A filter that does not parse.
    VornGet get = get("a");
    get.filter = new byte[] {(byte) 0xff, (byte) 0xff, (byte) 0xff};
    Check.equal(VornTableTools.GetRPC(client, table, new VornGet[] {get}, false, false, null), -Check.EINVAL);
    VornScan scan = new VornScan();
    scan.filter = get.filter;
    Check.equal(VornTableTools.GetScanner(client, table, scan, null), 0L);
    // A scan array shorter than its count.
    VornScan plain = new VornScan();
    long scanner = VornTableTools.GetScanner(client, table, plain, null);
    Check.equal(VornTableTools.ScanNext(client, table, scanner, 3, new VornResult[2], null), -Check.EINVAL);
    Check.equal(VornTableTools.ScannerClose(client, table, scanner), 0);
    Check.equal(VornTableTools.ScanNext(client, table, scanner, 1, new VornResult[1], null), -Check.EINVAL);
    // A closed table.
    Check.equal(VornClient.closeFile(client, table, true), 0);
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, new VornPut[] {good}, true, true, false, null), Check.EINVAL);
  }

  /** Creates "/made" with two split keys and two families, and writes it. */
  static void createAndWrite() throws Exception {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    byte[][] keys = {bytes("g"), bytes("p")};
    Check.equal(
        VornClient.createtable(
            client, "/made", null, null, null, 0644, keys, false, -1, err, null),
        null);
    Check.equal(err.error, 0);
    VornClient.createcolumnfamily(client, "/made", "f", new byte[0], err, null);
    VornClient.createcolumnfamily(client, "/made", "g", new byte[0], err, null);
    Check.equal(err.error, 0);
    byte[] families = VornClient.listcolumnfamily(client, "/made", true, false, err, null);
    Check.that(families != null);
    System.out.println("families " + hex(families, 0, families.length));
    byte[] tablets = VornClient.gettablets(client, "/made", new byte[0], new byte[0], false, false, err, null);
    System.out.println("tablets " + hex(tablets, 0, tablets.length));
    long table = open(client, "/made");
    Recorded.caller = Thread.currentThread();
    VornPut[] puts = {
      put("a", VornPut.TYPE_PUT_ROW, "q", "one"),
      put("h", VornPut.TYPE_PUT_ROW_ASYNC, "q", "two"),
      put("r", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "three"),
    };
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null), 0);
    waitFor(2);
    VornGet[] gets = {get("a"), get("h"), get("r")};
    Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
    for (VornGet get : gets) print(new String(get.key, StandardCharsets.UTF_8), get.result);
    Check.equal(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), 0);
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * A buffered put that the server refuses: the next PutOrDeleteRPC is told, once, even when
   * administration calls come in between.
   */
  static void backgroundFailure() throws Exception {
    long client = client();
    long table = open(client, "/t");
    // A synchronous put that nobody waits for, and a buffered one in the same buffer: the failure
    // of their flush is recorded for the table before the buffered put's done() runs.
    VornPut[] refused = {
      put("a", VornPut.TYPE_PUT_ROW, "q", "lost"), put("b", VornPut.TYPE_PUT_ROW_BUFFERED, "q", "lost")
    };
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, refused, false, false, false, null), 0);
    waitFor(1);
    Check.equal(Recorded.completed.toArray(), new Object[] {"b=13"});
    JNIErrorValue err = new JNIErrorValue();
    Check.that(VornClient.gettablestats(client, "/t", null, err, null) != null);
    Check.that(VornClient.gettableattr(client, "/t", err, null) != null);
    Check.equal(err.error, 0);
    VornPut[] next = {put("c", VornPut.TYPE_PUT_ROW, "q", "kept")};
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, next, true, true, false, null), Check.EIO);
    Check.equal(VornTableTools.PutOrDeleteRPC(client, table, next, true, true, false, null), 0);
  }

  /** An extended error reaches the error value with its policy. */
  static void extendedError() throws Exception {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    VornClient.createcolumnfamily(client, "/t", "h", new byte[0], err, null);
    Check.equal(err.error, Integer.parseInt(Check.arg(0)));
    Check.equal(err.securityPolicyId, 77);
    // The per-tablet natives report in "error" alone.
    JNIErrorValue tablet = new JNIErrorValue();
    VornClient.splittableregion(client, "", false, tablet);
    Check.equal(tablet.error, Check.EINVAL);
    VornClient.mergetableregion(client, "1.2", tablet);
    Check.equal(tablet.error, Check.EINVAL);
    JNIErrorValue opened = new JNIErrorValue();
    Check.equal(VornClient.opentablewithfid(client, "1.2", opened, null), 0L);
    Check.equal(opened.error, Check.EINVAL);
  }

  static byte[] unhex(String text) {
    byte[] bytes = new byte[text.length() / 2];
    for (int i = 0; i < bytes.length; ++i) {
      bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
    }
    return bytes;
  }

  static VornEncodedRecord record(String key, ByteBuffer block) {
    VornEncodedRecord record = new VornEncodedRecord();
    record.key = bytes(key);
    record.familyIdList = new int[] {1};
    record.recordList = new ByteBuffer[] {block};
    record.nFamilies = 1;
    return record;
  }

  /**
   * A bulk load into "/b" from puts and from encoded records (arg 0: a family block in hex), then
   * the bulk-load attribute cleared (arg 1: the attributes in hex) and every row read back.
   */
  static void bulkLoad() throws Exception {
    long client = client();
    long table = open(client, "/b");
    long loader = VornTableTools.GetBulkLoader(client, table, null, null);
    Check.that(loader != 0);
    VornPut[] puts = {
      put("a", VornPut.TYPE_PUT_ROW, "q", "one"), put("h", VornPut.TYPE_PUT_ROW, "q", "two")
    };
    Check.equal(VornTableTools.BulkLoaderAppend(client, table, loader, puts, null), 0);
    // A whole-row delete has no place in a bulk load; the row before it stays.
    VornPut[] withDelete = {
      put("k", VornPut.TYPE_PUT_ROW, "q", "three"), put("m", VornPut.TYPE_DELETE_ROW, null, null)
    };
    Check.equal(VornTableTools.BulkLoaderAppend(client, table, loader, withDelete, null), Check.EINVAL);
    Check.equal(VornTableTools.BulkLoaderAppend(client, table, loader, new VornPut[0], null), Check.EINVAL);
    Check.equal(VornTableTools.BulkLoaderAppendEncoded(client, table, loader, new VornEncodedRecord[0]), 0);
    byte[] block = unhex(Check.arg(0));
    ByteBuffer direct = ByteBuffer.allocateDirect(block.length);
    direct.put(block);
    VornEncodedRecord[] records = {record("r", ByteBuffer.wrap(block)), record("s", direct)};
    Check.equal(VornTableTools.BulkLoaderAppendEncoded(client, table, loader, records), 0);
    VornEncodedRecord lying = record("t", ByteBuffer.wrap(block));
    lying.nFamilies = 2;
    Check.equal(
        VornTableTools.BulkLoaderAppendEncoded(client, table, loader, new VornEncodedRecord[] {lying}),
        -Check.EINVAL);
    Check.equal(VornTableTools.BulkLoaderClose(client, table, loader), 0);
    Check.equal(VornTableTools.BulkLoaderClose(client, table, loader), -Check.EINVAL);
    Check.equal(VornTableTools.BulkLoaderClose(client, table, 0), -Check.EINVAL);
    Check.equal(VornTableTools.GetBulkLoader(client, 0, null, null), 0L);
    JNIErrorValue err = new JNIErrorValue();
    VornClient.modifytableattr(client, "/b", unhex(Check.arg(1)), null, false, 0, err, null);
    Check.equal(err.error, 0);
    Check.equal(VornClient.closeFile(client, table, true), 0);
    table = open(client, "/b");
    VornGet[] gets = {get("a"), get("h"), get("k"), get("r"), get("s")};
    Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
    for (VornGet get : gets) print(new String(get.key, StandardCharsets.UTF_8), get.result);
  }

  /** The gateways of the file at arg 0 for the cluster "east". */
  static void gateways() throws Exception {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    GatewaySource source = new GatewaySource();
    IPPort[] found = VornClient.getGatewayIps(client, Check.arg(0), "east", true, source, err, null);
    Check.equal(err.error, 0);
    Check.equal(found.length, 2);
    Check.equal(found[0].ips.length, 2);
    Check.equal(found[0].ips[0].length, 4);
    Check.equal(found[0].ips[1].length, 16);
    Check.equal(found[0].port, 7222);
    Check.equal(found[1].ips.length, 1);
    Check.equal(found[1].port, 7223);
    Check.equal(source.source, Integer.parseInt(Check.arg(1)));
    JNIErrorValue none = new JNIErrorValue();
    Check.equal(VornClient.getGatewayIps(client, Check.arg(0), "west", true, null, none, null), null);
    Check.equal(none.error, Check.ENOENT);
  }

  /**
   * Waits for the indexes of the whole of "/t", and of two ranges of its first tablet given in
   * falling order, up to the put time arg 0; prints how often it was told to wait.
   */
  static void indexSync() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornIndexSyncTracker tracker = new VornIndexSyncTracker();
    Check.equal(
        VornTableTools.CreateJNISyncStateTracker(
            client, table, tracker, new byte[][] {bytes("a"), bytes("b")}, new byte[][] {bytes("c")}, 1),
        1);
    Check.equal(tracker.jniPtr, 0L);
    byte[][] starts = {new byte[0], bytes("d"), bytes("a")};
    byte[][] ends = {new byte[0], bytes("e"), bytes("b")};
    long putTime = Long.parseLong(Check.arg(0));
    Check.equal(VornTableTools.CreateJNISyncStateTracker(client, table, tracker, starts, ends, putTime), 0);
    Check.that(tracker.jniPtr != 0);
    int waits = 0;
    for (int i = 0; i < 3000; ++i) {
      Check.equal(VornTableTools.CheckIndexSyncState(tracker, tracker.jniPtr), 0);
      // The tablets catch up only after this first look.
      if (i == 0) Files.createFile(Paths.get(Check.arg(1)));
      if (tracker.haveIndexesSynced) break;
      if (waits++ == 0) System.out.println("waiting");
      Thread.sleep(10);
    }
    Check.that(tracker.haveIndexesSynced);
    Check.equal(tracker.estimatedWaitMs, Long.MAX_VALUE);
    System.out.println("synced after " + (waits > 0 ? "waiting" : "none"));
    Check.equal(VornTableTools.ReleaseJNISyncStateTracker(tracker.jniPtr), 0);
    Check.equal(VornTableTools.CheckIndexSyncState(tracker, tracker.jniPtr), Check.EINVAL);
    Check.equal(VornTableTools.HasSecondaryIndex(client, table), false);
  }

  /** The document natives refuse a table of cells, and bad buffers. */
  static void documentRefusals() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornUpdateResult result = new VornUpdateResult();
    ByteBuffer key = ByteBuffer.wrap(bytes("k"));
    ByteBuffer[] records = {ByteBuffer.wrap(bytes("doc"))};
    int[] ids = {1};
    Check.equal(VornTableTools.UpdateRecordRPC(client, table, key, records, ids, null, false, result, null), -EOPNOTSUPP);
    Check.equal(VornTableTools.CheckAndMutateRPC(client, table, key, records, ids, null, null, false, result, null), -EOPNOTSUPP);
    Check.equal(
        VornTableTools.CheckAndReplaceOrDeleteRPC(client, table, key, records, ids, null, null, false, false, result, null),
        -EOPNOTSUPP);
    VornIncrement inc = new VornIncrement();
    inc.key = bytes("k");
    Check.equal(VornTableTools.UpdateRecordRPC(client, 0, key, records, ids, null, false, result, null), -Check.EINVAL);
    long docs = open(client, "/docs");
    Check.equal(VornTableTools.IncrementRPC(client, docs, inc, false, null), -EOPNOTSUPP);
    Check.equal(VornTableTools.AppendRPC(client, docs, put("a", VornPut.TYPE_PUT_ROW, "q", "v"), false, false, null), -EOPNOTSUPP);
    Check.equal(
        VornTableTools.CheckAndPutOrDeleteRPC(client, docs, bytes("a"), false, 0, null, null, put("a", VornPut.TYPE_PUT_ROW, "q", "v"), false, null),
        -EOPNOTSUPP);
    // Records that do not match the families; an empty key; a replace of nothing.
    Check.equal(
        VornTableTools.UpdateRecordRPC(client, docs, key, new ByteBuffer[2], ids, null, false, result, null), -Check.EINVAL);
    Check.equal(
        VornTableTools.UpdateRecordRPC(client, docs, ByteBuffer.wrap(new byte[0]), records, ids, null, false, result, null),
        -Check.EINVAL);
    Check.equal(
        VornTableTools.UpdateRecordRPC(client, docs, ByteBuffer.allocateDirect(0), records, ids, null, false, result, null),
        -Check.EINVAL);
    Check.equal(
        VornTableTools.CheckAndReplaceOrDeleteRPC(client, docs, key, null, ids, null, null, false, false, result, null),
        -Check.EINVAL);
    Check.equal(result.status, 0);
  }

  /**
   * A call of 250 gets and one of 1100 of keys in the first tablet, where rows 0, 1 and the last of
   * each call were put; prints those rows as "row CALL-INDEX" and checks that the others are empty.
   */
  static void manyGets() throws Exception {
    long client = client();
    long table = open(client, "/t");
    for (int count : new int[] {250, 1100}) {
      String prefix = String.format("a%04d-", count);
      int[] found = {0, 1, count - 1};
      VornPut[] puts = new VornPut[found.length];
      for (int i = 0; i < found.length; ++i) {
        puts[i] = put(prefix + found[i], VornPut.TYPE_PUT_ROW, "q", count + "-" + found[i]);
      }
      Check.equal(VornTableTools.PutOrDeleteRPC(client, table, puts, false, false, false, null), 0);
      Check.equal(VornTableTools.FlushPuts(client, table), 0);
      VornGet[] gets = new VornGet[count];
      for (int i = 0; i < gets.length; ++i) gets[i] = get(prefix + i);
      Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
      for (int i = 0; i < gets.length; ++i) {
        if (i == 0 || i == 1 || i == count - 1) {
          print(count + "-" + i, gets[i].result);
        } else {
          Check.equal(gets[i].result.cfIds.length, 0);
        }
      }
      Check.equal(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), 0);
    }
  }

  /** One ScanNext of 40000 rows into 40000 results. */
  static void bigScan() throws Exception {
    long client = client();
    long table = open(client, "/t");
    long scanner = VornTableTools.GetScanner(client, table, new VornScan(), null);
    VornResult[] results = new VornResult[40000];
    for (int i = 0; i < results.length; ++i) results[i] = new VornResult();
    Check.equal(VornTableTools.ScanNext(client, table, scanner, 40000, results, null), 0);
    int filled = 0;
    while (filled < results.length && results[filled].bufBytes != null) ++filled;
    // One step gives what the scanner holds, never more than 32768.
    Check.that(filled > 0 && filled <= 32768);
    for (int i = filled; i < results.length; ++i) Check.equal(results[i].bufBytes, null);
    Check.equal(VornTableTools.ScannerClose(client, table, scanner), 0);
  }

  /** An increment of three counters whose second the server refuses with arg 0. */
  static void failedCell() throws Exception {
    long client = client();
    long table = open(client, "/t");
    VornIncrement inc = increment("n", new long[] {1, 2, 3}, "c1", "c2", "c3");
    Check.equal(VornTableTools.IncrementRPC(client, table, inc, false, null), Integer.parseInt(Check.arg(0)));
    Check.equal(inc.newValues.length, 3);
    Check.equal(inc.newValues[0], 1);
    Check.equal(inc.newValues[2], 3);
    VornIncrement none = new VornIncrement();
    none.key = bytes("n");
    none.rowConstraint = inc.rowConstraint;
    none.deltas = new long[0];
    Check.that(VornTableTools.IncrementRPC(client, table, none, false, null) != 0);
    Check.equal(none.newValues, null);
  }

  /** Prints the statistics of "/s" and of its keys from c to ez (three tablets), and the tablets of "/z". */
  static void statistics() throws Exception {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    byte[] whole = VornClient.gettablestats(client, "/s", null, err, null);
    byte[] range = VornClient.getscanrangestats(client, "/s", null, bytes("c"), bytes("ez"), err, null);
    byte[] empty = VornClient.getscanrangestats(client, "/s", null, new byte[0], new byte[0], err, null);
    byte[] end = {'a', 0, 'b', 1};
    byte[] tablets = VornClient.gettablets(client, "/z", new byte[0], end, true, false, err, null);
    Check.equal(err.error, 0);
    System.out.println("whole " + hex(whole, 0, whole.length));
    System.out.println("range " + hex(range, 0, range.length));
    System.out.println("empty " + hex(empty, 0, empty.length));
    System.out.println("tablets " + hex(tablets, 0, tablets.length));
    // Log compaction of a stream goes on with its event and its replica.
    VornClient.modifytableattr(client, "/s", unhex(Check.arg(0)), null, false, 0, err, null);
    System.out.println("compaction " + err.error);
  }

  static ByteBuffer direct(String text) {
    byte[] bytes = bytes(text);
    ByteBuffer buffer = ByteBuffer.allocateDirect(bytes.length);
    buffer.put(bytes);
    return buffer;
  }

  /**
   * Documents of "/docs" replaced, mutated and stripped of a family, through heap and direct
   * buffers; the last write's condition fails.
   */
  static void documentUpdates() throws Exception {
    long client = client();
    long table = open(client, "/docs");
    int[] ids = {1};
    VornUpdateResult result = new VornUpdateResult();
    Check.equal(
        VornTableTools.UpdateRecordRPC(client, table, ByteBuffer.wrap(bytes("k1")),
            new ByteBuffer[] {ByteBuffer.wrap(bytes("doc-heap"))}, ids, null, false, result, null),
        0);
    Check.equal(result.numSuccess, 1);
    Check.equal(
        VornTableTools.CheckAndMutateRPC(client, table, direct("k2"),
            new ByteBuffer[] {direct("doc-direct")}, ids, null, null, false, result, null),
        0);
    Check.equal(
        VornTableTools.CheckAndReplaceOrDeleteRPC(client, table, ByteBuffer.wrap(bytes("k3")),
            new ByteBuffer[] {null}, ids, null, null, false, false, result, null),
        0);
    Check.that(result.conditionSuccess);
    VornUpdateResult failed = new VornUpdateResult();
    Check.equal(
        VornTableTools.CheckAndReplaceOrDeleteRPC(client, table, ByteBuffer.wrap(bytes("k4")),
            new ByteBuffer[] {ByteBuffer.wrap(bytes("doc-4"))}, ids, null,
            ByteBuffer.wrap(bytes("cond-heap")), false, false, failed, null),
        0);
    Check.equal(failed.conditionSuccess, false);
  }

  /** A bulk load of two documents into the document table "/jb" through VornPut; prints them. */
  static void documentBulkLoad() throws Exception {
    long client = client();
    long table = open(client, "/jb");
    long loader = VornTableTools.GetBulkLoader(client, table, null, null);
    Check.that(loader != 0);
    VornPut[] puts = new VornPut[2];
    for (int i = 0; i < puts.length; ++i) {
      VornPut put = new VornPut();
      put.key = bytes("d" + i);
      put.type = VornPut.TYPE_PUT_ROW;
      put.numFamilies = 1;
      put.families = new int[] {1};
      put.cellsPerFamily = new int[] {1};
      put.numCells = 1;
      byte[] document = bytes("document-" + i);
      put.encBuffers = new ByteBuffer[] {i == 0 ? ByteBuffer.wrap(document) : direct("document-" + i)};
      put.encPositions = new int[] {0};
      put.encLimits = new int[] {document.length};
      put.rowTotalBytes = document.length + 2;
      puts[i] = put;
    }
    Check.equal(VornTableTools.BulkLoaderAppend(client, table, loader, puts, null), 0);
    Check.equal(VornTableTools.BulkLoaderClose(client, table, loader), 0);
    JNIErrorValue err = new JNIErrorValue();
    VornClient.modifytableattr(client, "/jb", unhex(Check.arg(0)), null, false, 0, err, null);
    Check.equal(err.error, 0);
    VornGet[] gets = {get("d0"), get("d1")};
    Check.equal(VornTableTools.GetRPC(client, table, gets, false, false, null), 0);
    for (VornGet get : gets) {
      System.out.println("document " + new String(get.result.bufBytes, StandardCharsets.UTF_8));
    }
  }

  /** vorn-ann and vorn-bob write rows of their own name to "/t" at once, from two threads. */
  static void twoUsers() throws Exception {
    long client = client();
    long table = open(client, "/t");
    Thread[] writers = new Thread[2];
    String[] names = {"ann", "bob"};
    Throwable[] failed = new Throwable[2];
    for (int t = 0; t < 2; ++t) {
      final int me = t;
      writers[t] = new Thread(() -> {
        try {
          VornUserInfo user = new VornUserInfo("vorn-" + names[me], true);
          Check.equal(VornClient.GetUserInfo(client, user), 0);
          for (int i = 0; i < 20; ++i) {
            VornPut[] puts = {put(names[me] + i, VornPut.TYPE_PUT_ROW, "q", "v")};
            Check.equal(VornTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, user), 0);
          }
        } catch (Throwable failure) {
          failed[me] = failure;
        }
      });
      writers[t].start();
    }
    for (Thread writer : writers) writer.join();
    for (Throwable failure : failed) {
      if (failure != null) throw new AssertionError(failure);
    }
  }

  /** Family names and ids both ways, and the schema only while it is newer than the one known. */
  static void familiesAndSchema() throws Exception {
    long client = client();
    long table = open(client, "/t");
    long known = Long.parseLong(Check.arg(0));
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(VornTableTools.GetColumnFamilyName(client, table, 1, err), "f");
    Check.equal(VornTableTools.GetColumnFamilyName(client, table, 2, err), "g");
    Check.equal(VornTableTools.GetColumnFamilyId(client, table, "f", err), 1);
    Check.equal(VornTableTools.GetColumnFamilyId(client, table, "g", err), 2);
    Check.equal(err.error, 0);
    Check.that(VornTableTools.GetColumnFamilyName(client, table, 9, err) == null);
    Check.equal(err.error, Check.ENOENT);
    JNIErrorValue unknown = new JNIErrorValue();
    Check.equal(VornTableTools.GetColumnFamilyId(client, table, "nope", unknown), 0);
    Check.that(unknown.error != 0);
    System.out.println("unknown family " + unknown.error);
    byte[] schema = VornTableTools.GetSchema(client, table, known - 1);
    Check.that(schema != null);
    System.out.println("schema " + hex(schema, 0, schema.length));
    Check.that(VornTableTools.GetSchema(client, table, known) == null);
    Check.that(VornTableTools.GetSchema(client, table, Long.MAX_VALUE) == null);
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * Opens the table at arg 0, prints "OP code" for one operation OP (arg 1: get, flush, append,
   * increment, checkandput or scan) on it, then opens it a second time. The closes may
   * report what the operation met.
   */
  static void oneThenReopen() throws Exception {
    long client = client();
    long table = open(client, Check.arg(0));
    String op = Check.arg(1);
    int code;
    switch (op) {
      case "get":
        code = VornTableTools.GetRPC(client, table, new VornGet[] {get("a")}, true, false, null);
        break;
      case "flush":
        // The put only goes into its buffer; the flush sends it, and the failure comes back from
        // the flush. (A put that also started its flush could already meet the failure itself.)
        VornPut[] puts = {put("a", VornPut.TYPE_PUT_ROW, "q", "v")};
        Check.equal(VornTableTools.PutOrDeleteRPC(client, table, puts, false, false, false, null), 0);
        code = VornTableTools.FlushPuts(client, table);
        break;
      case "append":
        VornPut append = put("a", VornPut.TYPE_PUT_ROW, "q", "v");
        code = VornTableTools.AppendRPC(client, table, append, false, false, null);
        break;
      case "increment":
        VornIncrement inc = increment("n", new long[] {1}, "c1");
        code = VornTableTools.IncrementRPC(client, table, inc, false, null);
        break;
      case "checkandput":
        VornPut cond = put("a", VornPut.TYPE_PUT_ROW, "q", "v");
        code = VornTableTools.CheckAndPutOrDeleteRPC(
            client, table, bytes("a"), true, 1, bytes("q"), bytes("v"), cond, false, null);
        break;
      case "scan":
        long scanner = VornTableTools.GetScanner(client, table, new VornScan(), null);
        Check.that(scanner != 0);
        VornResult[] results = {new VornResult()};
        code = VornTableTools.ScanNext(client, table, scanner, 1, results, null);
        VornTableTools.ScannerClose(client, table, scanner);
        break;
      default:
        throw new IllegalArgumentException(op);
    }
    System.out.println(op + " " + code);
    long again = open(client, Check.arg(0));
    VornClient.closeFile(client, again, true);
    VornClient.closeFile(client, table, true);
  }

  /**
   * Lists the replicas of "/t" once for each argument, five letters 0 or 1 that give the flags in
   * the native's order: stats, second, refresh now, indexes, fifth.
   */
  static void replicaListFlags() throws Exception {
    long client = client();
    for (int a = 0; a < Check.argCount(); ++a) {
      String flags = Check.arg(a);
      JNIErrorValue err = new JNIErrorValue();
      boolean[] f = new boolean[5];
      for (int i = 0; i < 5; ++i) f[i] = flags.charAt(i) == '1';
      VornClient.listtablereplicas(client, "/t", f[0], f[1], f[2], f[3], f[4], err, null);
      Check.equal(err.error, 0);
    }
  }

  /**
   * Replicas of "/t" from the descriptors given (change log, index, copy, an edit of the copy), and
   * an upstream; prints each add's word and the lists.
   */
  static void replicasAndUpstreams() throws Exception {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    for (int i = 0; i < 3; ++i) {
      int word = VornClient.addtablereplica(client, "/t", unhex(Check.arg(i)), null, err, null);
      Check.equal(err.error, 0);
      System.out.println("added " + i + " " + word);
    }
    VornClient.addtablereplica(client, "/t", unhex(Check.arg(0)), null, err, null);
    Check.equal(err.error, Check.EEXIST);
    err = new JNIErrorValue();
    Check.equal(VornClient.addtablereplica(client, null, unhex(Check.arg(0)), null, err, null), 0);
    Check.equal(err.error, Check.EINVAL);

    err = new JNIErrorValue();
    byte[] edit = unhex(Check.arg(3));
    VornClient.edittablereplica(client, "/t", "c2", "/copy", "", false, edit, err, null);
    Check.equal(err.error, 0);
    VornClient.edittablereplica(client, "/t", "c2", "/copy", null, false, edit, err, null);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    VornClient.removetablereplica(client, "/t", unhex(Check.arg(0)), err, null);
    Check.equal(err.error, 0);
    VornClient.removetablereplica(client, "/t", unhex(Check.arg(0)), err, null);
    Check.equal(err.error, Check.ENOENT);
    err = new JNIErrorValue();
    byte[] replicas =
        VornClient.listtablereplicas(client, "/t", false, false, false, false, false, err, null);
    Check.equal(err.error, 0);
    System.out.println("replicas " + hex(replicas, 0, replicas.length));
    byte[] indexes =
        VornClient.listtablereplicas(client, "/t", true, false, false, true, false, err, null);
    Check.equal(err.error, 0);
    System.out.println("indexes " + hex(indexes, 0, indexes.length));

    byte[] upstream = unhex(Check.arg(4));
    VornClient.addtableupstream(client, "/t", upstream, err, null);
    Check.equal(err.error, 0);
    VornClient.addtableupstream(client, "/t", upstream, err, null);
    Check.equal(err.error, Check.EEXIST);
    err = new JNIErrorValue();
    byte[] upstreams = VornClient.listtableupstreams(client, "/t", err, null);
    Check.equal(err.error, 0);
    System.out.println("upstreams " + hex(upstreams, 0, upstreams.length));
    VornClient.removetableupstream(client, "/t", upstream, err, null);
    Check.equal(err.error, 0);
    VornClient.removetableupstream(client, "/t", upstream, err, null);
    Check.equal(err.error, Check.ENOENT);
    err = new JNIErrorValue();
    VornClient.addtableupstream(client, "/t", new byte[] {(byte) 0xff}, err, null);
    Check.equal(err.error, Check.EINVAL);
  }

  /** A row of "/three" whose families hold 5, 0 and 7 bytes, read by a get and by a scan. */
  static void familyOffsets() throws Exception {
    long client = client();
    long table = open(client, "/three");
    VornGet[] gets = {get("keyk")};
    Check.equal(VornTableTools.GetRPC(client, table, gets, true, false, null), 0);
    VornResult got = gets[0].result;
    Check.equal(got.cfIds, new int[] {1, 2, 3});
    Check.equal(got.familyOffsets, new int[] {0, 5, 5});
    Check.equal(got.bufSize, 12);
    Check.equal(new String(got.bufBytes, 0, got.bufSize, StandardCharsets.UTF_8), "aaaaaccccccc");

    long scanner = VornTableTools.GetScanner(client, table, new VornScan(), null);
    Check.that(scanner != 0);
    VornResult[] results = {new VornResult()};
    Check.equal(VornTableTools.ScanNext(client, table, scanner, 1, results, null), 0);
    VornResult scanned = results[0];
    Check.equal(scanned.keyLength, 4);
    Check.equal(scanned.cfIds, new int[] {1, 2, 3});
    Check.equal(scanned.familyOffsets, new int[] {4, 9, 9});
    Check.equal(scanned.bufSize, 16);
    Check.equal(
        new String(scanned.bufBytes, 0, scanned.bufSize, StandardCharsets.UTF_8),
        "keykaaaaaccccccc");
    Check.equal(VornTableTools.ScannerClose(client, table, scanner), 0);
    Check.equal(VornClient.closeFile(client, table, true), 0);
  }

  /**
   * Key-value natives: a scan of the store whose fid is given, from the first key, unbounded and up
   * to the second; a lookup in it and in "/t" of the first key.
   */
  static void keyValues() throws Exception {
    long client = client();
    byte[] fid = unhex(Check.arg(0));
    byte[] first = unhex(Check.arg(1));
    byte[] second = unhex(Check.arg(2));
    JNIErrorValue err = new JNIErrorValue();
    byte[] all = VornClient.scankvgivenfid(client, fid, first, null, err);
    Check.equal(err.error, 0);
    System.out.println("all " + hex(all, 0, all.length));
    byte[] bounded = VornClient.scankvgivenfid(client, fid, first, second, err);
    Check.equal(err.error, 0);
    System.out.println("bounded " + hex(bounded, 0, bounded.length));
    // The third scan's page is full: still a batch, and no error.
    byte[] full = VornClient.scankvgivenfid(client, fid, first, null, err);
    Check.equal(err.error, 0);
    System.out.println("full " + hex(full, 0, full.length));
    byte[] bad = {(byte) 0xff};
    for (byte[][] args : new byte[][][] {{bad, first, null}, {fid, bad, null}, {fid, first, bad},
        {null, first, null}, {fid, null, null}}) {
      JNIErrorValue refused = new JNIErrorValue();
      Check.that(VornClient.scankvgivenfid(client, args[0], args[1], args[2], refused) == null);
      Check.equal(refused.error, Check.EINVAL);
    }

    JNIErrorValue notTable = new JNIErrorValue();
    Check.that(VornClient.lookupkv(client, Check.arg(3), first, notTable) == null);
    Check.equal(notTable.error, Check.EINVAL);
    JNIErrorValue badKey = new JNIErrorValue();
    Check.that(VornClient.lookupkv(client, "/t", bad, badKey) == null);
    Check.equal(badKey.error, Check.EINVAL);
    JNIErrorValue found = new JNIErrorValue();
    byte[] value = VornClient.lookupkv(client, "/t", first, found);
    Check.equal(found.error, 0);
    System.out.println("found " + hex(value, 0, value.length));
    JNIErrorValue missing = new JNIErrorValue();
    Check.that(VornClient.lookupkv(client, "/t", second, missing) == null);
    System.out.println("missing " + missing.error);
  }
}
