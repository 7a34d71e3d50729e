import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.InodeAttributes;
import com.vorn.fs.jni.JNIErrorValue;
import java.nio.file.Files;
import java.nio.file.Path;

final class FileChecks {
  private static final int EPERM = 1;
  private static final int EEXIST = 17;
  private static final int EISDIR = 21;
  private static final int CROSS_CLUSTER = 136;

  private FileChecks() {}

  private static long client() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    Check.that(client != 0);
    return client;
  }

  private static long create(long client, String path, boolean accept, boolean truncate,
      boolean parents, JNIErrorValue err) {
    return com.vorn.fs.jni.VornClient.create(
        client, path, 0, 0644, 0, accept, truncate, (short) 1, 0, parents, err, null);
  }

  /** Argument: the trace log. Closing a file writes out what the thread has logged so far. */
  static void closeWritesTheLogOut() throws Exception {
    long client = client();
    InodeAttributes opened = open(client, "/j/kept", 0, new JNIErrorValue(), null);
    Check.equal(closeFile(client, 4711, false), Check.EINVAL);
    Path log = Path.of(Check.arg(0));
    String line = "unknown file handle 4711";
    Check.that(!Files.exists(log) || !Files.readString(log).contains(line));
    Check.equal(closeFile(client, opened.filePtr, false), 0);
    Check.that(Files.readString(log).contains(line));
  }

  /** Creates, reuses and refuses; the cluster then holds the files that the test looks at. */
  static void createAndOpen() {
    long client = client();
    JNIErrorValue err = ClientChecks.untouched();
    long file = create(client, "/j/a/b/new", false, false, true, err);
    Check.that(file != 0);
    Check.equal(err.error, ClientChecks.untouched().error);
    Check.equal(closeFile(client, file, true), 0);

    for (boolean truncate : new boolean[] {false, true}) {
      err = new JNIErrorValue();
      file = create(client, truncate ? "/j/emptied" : "/j/kept", !truncate, truncate, false, err);
      Check.that(file != 0);
      Check.equal(err.error, EEXIST);
      Check.equal(closeFile(client, file, true), 0);
    }

    Object[][] refused = {
      {"/j/kept", EEXIST}, {"/j", EISDIR}, {"/j/none/f", Check.ENOENT},
    };
    for (Object[] each : refused) {
      err = new JNIErrorValue();
      Check.equal(create(client, (String) each[0], false, false, false, err), 0);
      Check.equal(err.error, (int) each[1]);
    }

    err = new JNIErrorValue();
    InodeAttributes opened = open(client, "/j/kept", 0, err, null);
    Check.equal(opened.filesize, 4);
    Check.that(opened.cid != 0 && opened.filePtr != 0);
    Check.equal(closeFile(client, opened.filePtr, false), 0);
    Check.equal(closeFile(client, opened.filePtr, false), Check.EINVAL);

    for (Object[] each : new Object[][] {{"/j/missing", Check.ENOENT}, {"/j", Check.EINVAL}}) {
      err = new JNIErrorValue();
      Check.equal(open(client, (String) each[0], 0, err, null), null);
      Check.equal(err.error, (int) each[1]);
    }
  }

  /** A truncation that fails is reported, and leaves no file open. */
  static void failedTruncation() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(create(client, "/j/emptied", false, true, false, err), 0);
    Check.equal(err.error, 13);
  }

  /** The fields of an error value, in an order of their own and among others. */
  static final class OtherErrorValue {
    public String trailpath;
    public byte[] padding;
    public long fileptr;
    public String fid;
    public int error;
  }

  static void crossCluster() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(open(client, "/j/away/f", 0, err, null), null);
    Check.equal(err.error, CROSS_CLUSTER);
    Check.that(err.trailpath.endsWith("/x/f"));

    err = new JNIErrorValue();
    Check.equal(create(client, "/j/away/new", false, false, false, err), 0);
    Check.equal(err.error, CROSS_CLUSTER);
    Check.that(err.trailpath.endsWith("/x/new"));

    // An error value of another class, with its fields in another order, gets the same report.
    OtherErrorValue other = new OtherErrorValue();
    Check.equal(open(client, "/j/away/f", 0, other, null), null);
    Check.equal(other.error, CROSS_CLUSTER);
    Check.that(other.trailpath.endsWith("/x/f") && other.fileptr == 0);

    // A file that cannot be opened gives its code, not null with error 0.
    err = new JNIErrorValue();
    Check.equal(getBlockInfo(client, "/j/away/f", 0, 1, false, false, true, err), null);
    Check.equal(err.error, CROSS_CLUSTER);
    Check.that(err.trailpath.endsWith("/x/f"));
  }

  static void truncateAndRemove() {
    long client = client();
    Object[][] cases = {
      {"/j/ten", 20L, EPERM}, {"/j/ten", -1L, EPERM}, {"/j", 0L, EISDIR},
      {"/j/missing", 0L, Check.ENOENT}, {"/j/ten", 10L, 0}, {"/j/ten", 4L, 0},
    };
    for (Object[] each : cases) {
      JNIErrorValue err = new JNIErrorValue();
      Check.equal(truncate(client, (String) each[0], (long) each[1], err), (int) each[2]);
      Check.equal(err.error, (int) each[2]);
    }

    JNIErrorValue err = new JNIErrorValue();
    Check.equal(remove(client, "/j/link", true, 0, err, null), 0);
    Check.equal(remove(client, "/j/tree", false, 0, err, null) != 0, true);
    Check.equal(remove(client, "/j/ten", false, 0, err, null), 0);
  }

  /** Nulls, empty paths and unknown handles are refused, and nothing crashes. */
  static void refusals() {
    long client = client();
    for (long handle : new long[] {0, 12345}) {
      JNIErrorValue err = new JNIErrorValue();
      Check.equal(create(handle, "/j/x", true, true, true, err), 0);
      Check.equal(err.error, Check.EINVAL);
      Check.equal(open(handle, "/j/kept", 0, err, null), null);
      Check.equal(truncate(handle, "/j/kept", 0, err), Check.EINVAL);
      Check.equal(remove(handle, "/j/kept", false, 0, err, null), Check.EINVAL);
      Check.equal(closeFile(client, handle, true), Check.EINVAL);
    }
    for (String path : new String[] {null, ""}) {
      JNIErrorValue err = new JNIErrorValue();
      Check.equal(create(client, path, true, true, true, err), 0);
      Check.equal(err.error, Check.EINVAL);
      err = new JNIErrorValue();
      Check.equal(open(client, path, 0, err, null), null);
      Check.equal(err.error, Check.EINVAL);
      Check.equal(truncate(client, path, 0, null), Check.EINVAL);
      Check.equal(remove(client, path, false, 0, null, null), Check.EINVAL);
    }
    Check.equal(remove(client, "/j/kept", false, 0, null, null), 0);
  }
}
