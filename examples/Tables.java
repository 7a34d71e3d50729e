// A tour of the Java natives of tables: create a table, put rows, get one, scan with a filter and
// remove the table.
//
//   java -cp <the Java classes> -Djava.library.path=<the library's folder> Tables.java

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VorClientInitParams;
import com.vorn.fs.jni.VornClient;
import com.vorn.fs.jni.VornGet;
import com.vorn.fs.jni.VornKeyValue;
import com.vorn.fs.jni.VornPut;
import com.vorn.fs.jni.VornResult;
import com.vorn.fs.jni.VornScan;
import com.vorn.fs.jni.VornTableTools;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

public final class Tables {
  private static void check(boolean ok, String what, int code) {
    if (ok) return;
    System.err.println(what + " failed with error " + code);
    System.exit(1);
  }

  private static byte[] bytes(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  /** The first cluster that VORN_HOME names. */
  private static String cluster() throws Exception {
    Path conf = Path.of(System.getenv("VORN_HOME"), "conf", "vorn-clusters.conf");
    return java.nio.file.Files.readAllLines(conf).get(0).split("\\s+")[0];
  }

  /** A synchronous put of one cell of family 1, the column and value as regions of one array. */
  private static VornPut put(String key, String column, String value) {
    VornKeyValue cell = new VornKeyValue();
    byte[] c = bytes(column);
    byte[] v = bytes(value);
    cell.serializedKeyValue = new byte[c.length + v.length];
    System.arraycopy(c, 0, cell.serializedKeyValue, 0, c.length);
    System.arraycopy(v, 0, cell.serializedKeyValue, c.length, v.length);
    cell.columnLen = c.length;
    cell.valueOff = c.length;
    cell.valueLen = v.length;
    VornPut put = new VornPut();
    put.key = bytes(key);
    put.type = VornPut.TYPE_PUT_ROW;
    put.numFamilies = 1;
    put.families = new int[] {1};
    put.cellsPerFamily = new int[] {1};
    put.numCells = 1;
    put.keyvals = new VornKeyValue[] {cell};
    put.rowTotalBytes = put.key.length + c.length + v.length;
    return put;
  }

  /** A length-delimited field of a message, in the standard encoding (lengths under 128). */
  private static void field(ByteArrayOutputStream out, int number, byte[] value) {
    out.write(number << 3 | 2);
    out.write(value.length);
    out.writeBytes(value);
  }

  /** The filter that keeps the rows whose keys start with `prefix`. */
  private static byte[] prefixFilter(String prefix) {
    ByteArrayOutputStream state = new ByteArrayOutputStream();
    field(state, 1, bytes(prefix));
    ByteArrayOutputStream filter = new ByteArrayOutputStream();
    field(filter, 1, bytes("e560ec58"));  // the type of the prefix filter
    field(filter, 2, state.toByteArray());
    return filter.toByteArray();
  }

  public static void main(String[] args) throws Exception {
    JNIErrorValue err = new JNIErrorValue();
    long client = VornClient.OpenClient2(
        cluster(), null, null, null, null, false, new VorClientInitParams(), null, null, false,
        err);
    check(client != 0, "connect", err.error);

    String path = "/vorn-java-table";
    byte[][] splits = {bytes("m")};
    VornClient.createtable(client, path, null, null, null, 0644, splits, false, -1, err, null);
    check(err.error == 0, "createtable", err.error);
    VornClient.createcolumnfamily(client, path, "f", new byte[0], err, null);
    check(err.error == 0, "createcolumnfamily", err.error);
    long table = VornClient.opentable(client, path, err, null);
    check(table != 0, "opentable", err.error);
    System.out.println("created " + path + " with two tablets and the family f");

    VornPut[] puts = {
      put("apple", "colour", "red"), put("apricot", "colour", "orange"),
      put("banana", "colour", "yellow"), put("plum", "colour", "purple")
    };
    int code = VornTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null);
    check(code == 0, "PutOrDeleteRPC", code);
    System.out.println("put " + puts.length + " rows");

    VornGet get = new VornGet();
    get.key = bytes("banana");
    code = VornTableTools.GetRPC(client, table, new VornGet[] {get}, false, false, null);
    check(code == 0, "GetRPC", code);
    System.out.println("got banana: " + get.result.bufSize + " bytes in family "
        + get.result.cfIds[0]);
    VornTableTools.FreeArena(client, table, get.arenaAddr);

    VornScan scan = new VornScan();
    scan.filter = prefixFilter("ap");
    long scanner = VornTableTools.GetScanner(client, table, scan, null);
    check(scanner != 0, "GetScanner", 0);
    VornResult[] results = new VornResult[16];
    for (int i = 0; i < results.length; ++i) results[i] = new VornResult();
    code = VornTableTools.ScanNext(client, table, scanner, results.length, results, null);
    check(code == 0, "ScanNext", code);
    StringBuilder keys = new StringBuilder();
    for (VornResult result : results) {
      if (result.bufBytes == null) break;
      keys.append(' ').append(new String(result.bufBytes, 0, result.keyLength, StandardCharsets.UTF_8));
    }
    System.out.println("scanned the keys that start with ap:" + keys);
    VornTableTools.ScannerClose(client, table, scanner);

    check(VornClient.closeFile(client, table, true) == 0, "closeFile", 0);
    check(VornClient.remove(client, path, false, 0, err, null) == 0, "remove", err.error);
    System.out.println("removed " + path);
    VornClient.CloseClient(client);
  }
}
