import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VorClientInitParams;
import com.vorn.security.JNISecurity;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;

final class ClientChecks {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final int UNTOUCHED = -99;

  private ClientChecks() {}

  static JNIErrorValue untouched() {
    JNIErrorValue err = new JNIErrorValue();
    err.error = UNTOUCHED;
    return err;
  }

  /** Opens as the Java client does, with versions that this library does not have. */
  static long open(String cluster, byte[][] ips, int[] ports, long[] perCldb, JNIErrorValue err) {
    return OpenClient2(
        cluster, ips, ports, perCldb, "kept", false, new VorClientInitParams(), "0.0.0.0", "none",
        false, err);
  }

  static long open(String cluster, JNIErrorValue err) {
    return open(cluster, null, null, null, err);
  }

  static void sharing() throws Exception {
    Check.equal(getNumRAPages(), 0);
    Check.equal(getNumAvailRAPages(), 0);
    Check.equal(initSpoofedUser(null, 0, null, 0), 0);
    Check.equal(initSpoofedUser("ann", 1, "staff", 2), 0);
    cleanup();

    JNIErrorValue err = untouched();
    long client = open(Check.CLUSTER, err);
    Check.that(client != 0);
    Check.equal(err.error, 0);

    ExecutorService threads = Executors.newFixedThreadPool(2);
    Callable<Long> again = () -> open(Check.CLUSTER, new JNIErrorValue());
    Future<Long> first = threads.submit(again);
    Future<Long> second = threads.submit(again);
    Check.equal((long) first.get(), client);
    Check.equal((long) second.get(), client);
    threads.shutdown();

    for (int i = 0; i < 3; ++i) CloseClient(client);
    forceLocalResolution(client);
    CloseClient(client);
    CloseClient(client); // One more than opens: the count stays at 0.
    Check.equal(open(Check.CLUSTER, new JNIErrorValue()), client);

    CloseClient(0);
    CloseClient(12345);
    forceLocalResolution(0);
    forceLocalResolution(12345);
  }

  static void unknownCluster() {
    JNISecurity.SetClusterOption("vorn-unlisted", "secure", "false");
    int port = Integer.parseInt(Check.arg(0));
    byte[][] ips = {LOOPBACK};
    JNIErrorValue err = untouched();
    long client = open("vorn-unlisted", ips, new int[] {port}, new long[] {1}, err);
    Check.that(client != 0);
    Check.equal(err.error, 0);
    // A cluster that the clusters file lacks is shared with nobody.
    long another = open("vorn-unlisted", ips, new int[] {port}, new long[] {1}, err);
    Check.that(another != 0 && another != client);
  }

  static void badCldbLists() {
    byte[][] five = {{127, 0, 0, 1, 9}};
    byte[][] two = {LOOPBACK, LOOPBACK};
    Object[][] cases = {
      {five, new int[] {7222}, new long[] {1}},
      {two, new int[] {7222}, new long[] {2}}, // A port short.
      {two, new int[] {7222, 7222}, new long[] {1, 2}}, // More addresses counted than given.
      {two, new int[] {7222, 7222}, new long[] {0, 2}},
      {new byte[][] {LOOPBACK, null}, new int[] {7222, 7222}, new long[] {2}},
      {new byte[101][], new int[101], new long[] {101}},
      {new byte[][] {LOOPBACK}, new int[] {7222}, new long[51]},
    };
    for (Object[] bad : cases) {
      JNIErrorValue err = untouched();
      Check.equal(open("vorn-bad", (byte[][]) bad[0], (int[]) bad[1], (long[]) bad[2], err), 0);
      Check.equal(err.error, Check.EINVAL);
    }
  }

  /** With the refusal flag, differing versions fail the open without a word in the error value. */
  static void mismatch() {
    boolean skipped = "true".equals(System.getenv("DISABLE_LIB_MISMATCH"));
    for (String[] versions : new String[][] {{"0.0.0.0", "none"}, {null, null}}) {
      JNIErrorValue err = untouched();
      long client =
          OpenClient2(
              Check.CLUSTER, null, null, null, null, false, null, versions[0], versions[1], true,
              err);
      Check.equal(client != 0, skipped);
      Check.equal(err.error, skipped ? 0 : UNTOUCHED);
    }
    // The error value is optional.
    Check.equal(OpenClient2(Check.CLUSTER, null, null, null, null, false, null, null, null, false,
                    null) != 0, true);
  }
}
