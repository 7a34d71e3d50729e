import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VorClientInitParams;
import com.vorn.fs.jni.VornClient;
import com.vorn.fs.jni.VornGet;
import com.vorn.fs.jni.VornKeyValue;
import com.vorn.fs.jni.VornPut;
import com.vorn.fs.jni.VornTableTools;
import java.nio.charset.StandardCharsets;

/**
 * The Java items of vorn-bench: "JavaBench ITEM CLUSTER TABLE" runs the item against the table
 * and prints "rate R", R rows per microsecond, with the JVM's start left out.
 */
final class JavaBench {
  private static final int ROW_BYTES = 100;

  private JavaBench() {}

  static byte[] key(long number) {
    return String.format("%016d", number).getBytes(StandardCharsets.US_ASCII);
  }

  /** A buffered put of one cell that makes the row's 100 bytes. */
  static VornPut put(long number) {
    VornPut put = new VornPut();
    put.key = key(number);
    put.type = VornPut.TYPE_PUT_ROW_BUFFERED;
    VornKeyValue cell = new VornKeyValue();
    cell.serializedKeyValue = new byte[ROW_BYTES - put.key.length];
    cell.serializedKeyValue[0] = 'q';
    cell.columnLen = 1;
    cell.valueOff = 1;
    cell.valueLen = cell.serializedKeyValue.length - 1;
    put.numFamilies = 1;
    put.families = new int[] {1};
    put.cellsPerFamily = new int[] {1};
    put.numCells = 1;
    put.keyvals = new VornKeyValue[] {cell};
    put.rowTotalBytes = ROW_BYTES;
    return put;
  }

  static void check(int code, String what) {
    if (code != 0) throw new IllegalStateException(what + " failed with " + code);
  }

  /** Puts `rows` rows in arrays of `perCall`, then flushes; microseconds. */
  static double putRows(long client, long table, int rows, int perCall) {
    VornPut[][] arrays = new VornPut[rows / perCall][perCall];
    for (int a = 0; a < arrays.length; ++a) {
      for (int i = 0; i < perCall; ++i) arrays[a][i] = put((long) a * perCall + i);
    }
    long start = System.nanoTime();
    for (VornPut[] array : arrays) {
      check(VornTableTools.PutOrDeleteRPC(client, table, array, false, false, false, null), "put");
    }
    check(VornTableTools.FlushPuts(client, table), "flush");
    return (System.nanoTime() - start) / 1000.0;
  }

  /** One call of `gets`, its memory given back. */
  static void getOnce(long client, long table, VornGet[] gets) {
    check(VornTableTools.GetRPC(client, table, gets, false, false, null), "get");
    check(VornTableTools.FreeArena(client, table, gets[0].arenaAddr), "free");
  }

  /**
   * Gets `rows` rows in each of `calls` calls; microseconds. One untimed call comes first: it opens
   * the connection to the tablet's server, which a JVM that did not put the rows has not made yet,
   * and the natives' lookups of classes and fields, so that every sample times the same calls.
   */
  static double getRows(long client, long table, int rows, int calls) {
    VornGet[] gets = new VornGet[rows];
    for (int i = 0; i < rows; ++i) {
      gets[i] = new VornGet();
      gets[i].key = key(i);
    }
    getOnce(client, table, gets);
    long start = System.nanoTime();
    for (int c = 0; c < calls; ++c) getOnce(client, table, gets);
    return (System.nanoTime() - start) / 1000.0;
  }

  public static void main(String[] args) {
    JNIErrorValue err = new JNIErrorValue();
    long client = VornClient.OpenClient2(
        args[1], null, null, null, "bench", false, new VorClientInitParams(), "0.0.0.0", "none",
        false, err);
    check(err.error, "connect");
    long table = VornClient.opentable(client, args[2], err, null);
    check(err.error, "open");
    double rate;
    if (args[0].equals("java-puts")) {
      rate = 100000 / putRows(client, table, 100000, 1000);
    } else {
      if (args[3].equals("put")) putRows(client, table, 100, 100);
      rate = 100.0 * 50 / getRows(client, table, 100, 50);
    }
    System.out.println("rate " + rate);
    VornClient.closeFile(client, table, true);
    System.exit(0);
  }
}
