import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;

/** Argument 0 is the id of /d, argument 1 that of /e. */
final class FidChecks {
  private static final int EEXIST = 17;
  private static final int ENOTDIR = 20;
  private static final int EISDIR = 21;
  private static final int CHUNK_SIZE_GIVEN = 0x80;

  private FidChecks() {}

  private static long client() {
    return ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
  }

  private static long create(long client, String name, boolean overwrite, JNIErrorValue err) {
    return createFid2(client, Check.arg(0), name, 0, 0644, 0, overwrite, err, null);
  }

  /**
   * Creates, and closes what it gets; gives the error, or the untouched mark. A name that ends in
   * a slash gives no handle.
   */
  private static int created(long client, String name, boolean overwrite) {
    JNIErrorValue err = ClientChecks.untouched();
    long file = create(client, name, overwrite, err);
    boolean failed = err.error != ClientChecks.untouched().error;
    Check.equal(file != 0, !failed && !name.endsWith("/"));
    if (file != 0) Check.equal(closeFile(client, file, true), 0);
    return err.error;
  }

  static void createFids() {
    long client = client();
    int untouched = ClientChecks.untouched().error;
    Object[][] cases = {
      {"f", false, untouched},
      {"a/b/f", false, untouched},
      {"a//n/", false, untouched},
      {"a/c/", false, EEXIST},
      {"f", false, EEXIST},
      {"ten", true, untouched},
      {"a", true, EISDIR},
      {"plain/f2", false, ENOTDIR},
      {"plain/", false, ENOTDIR},
      {"/", false, Check.EINVAL},
    };
    for (Object[] each : cases) {
      Check.equal(new Object[] {each[0], created(client, (String) each[0], (Boolean) each[1])},
          new Object[] {each[0], each[2]});
    }

    JNIErrorValue err = new JNIErrorValue();
    long file = createFid(client, Check.arg(0), "m/f", CHUNK_SIZE_GIVEN, 0644, 256L << 20, err, null);
    Check.that(file != 0);
    Check.equal(closeFile(client, file, true), 0);
    err = new JNIErrorValue();
    Check.equal(createFid(client, Check.arg(0), "f", 0, 0644, 0, err, null), 0L);
    Check.equal(err.error, EEXIST);

    Object[][] refused = {
      {client, null, "g"}, {client, Check.arg(0), null}, {client, "", "g"},
      {client, Check.arg(0), ""}, {client, "1.2", "g"}, {0L, Check.arg(0), "g"},
    };
    for (Object[] each : refused) {
      err = new JNIErrorValue();
      Check.equal(createFid((Long) each[0], (String) each[1], (String) each[2], 0, 0644, 0, err,
          null), 0L);
      Check.equal(err.error, Check.EINVAL);
    }
  }

  private static String mkdirs(long client, String path, JNIErrorValue err) {
    return mkdirsFid(client, Check.arg(0), path, 0, 0755, false, 0, err, null);
  }

  static void mkdirsFids() {
    long client = client();
    JNIErrorValue err = ClientChecks.untouched();
    String made = mkdirs(client, "a/b/c", err);
    Check.that(made != null && made.split("\\.").length == 3);
    Check.equal(mkdirs(client, "a//b/c/", err), made);
    Check.equal(err.error, ClientChecks.untouched().error);
    Check.equal(mkdirs(client, "a/b/", err), mkdirs(client, "a/b", err));
    Check.that(!mkdirs(client, "a/b", err).equals(made));

    Object[][] refused = {
      {"plain/x", ENOTDIR}, {"plain", EEXIST}, {"/", Check.EINVAL}, {"", Check.EINVAL},
      {null, Check.EINVAL},
    };
    for (Object[] each : refused) {
      err = new JNIErrorValue();
      Check.equal(mkdirs(client, (String) each[0], err), null);
      Check.equal(new Object[] {each[0], err.error}, each);
    }
    err = new JNIErrorValue();
    Check.equal(mkdirsFid(client, "x.y.z", "a", 0, 0755, false, 0, err, null), null);
    Check.equal(err.error, Check.EINVAL);
  }

  static void removeFids() {
    long client = client();
    JNIErrorValue err = ClientChecks.untouched();
    Check.equal(removeFid(client, Check.arg(0), "link", err, null), 0);
    Check.equal(removeFid(client, Check.arg(0), "tree", err, null), 0);
    Check.equal(removeFid(client, Check.arg(1), null, err, null), 0);
    Check.equal(err.error, ClientChecks.untouched().error);

    Object[][] refused = {
      {null, "tree", Check.EINVAL}, {"", "tree", Check.EINVAL}, {Check.arg(0), "", Check.EINVAL},
      {"1.2.x", "tree", Check.EINVAL}, {Check.arg(0), "a/b", Check.EINVAL},
      {Check.arg(0), "none", Check.ENOENT},
    };
    for (Object[] each : refused) {
      err = new JNIErrorValue();
      int code = removeFid(client, (String) each[0], (String) each[1], err, null);
      Check.equal(new Object[] {each[0], each[1], code, err.error},
          new Object[] {each[0], each[1], each[2], each[2]});
    }
  }

  /** Prints each server of the container of /d as "fidserver a.b.c.d:port". */
  static void servers() {
    long client = client();
    int cid = Integer.parseInt(Check.arg(0).split("\\.")[0]);
    long[] servers = getFidServers(client, cid);
    Check.that(servers != null && servers.length > 0);
    for (long server : servers) {
      long ip = server >>> 32;
      System.out.printf("fidserver %d.%d.%d.%d:%d%n", ip >>> 24, (ip >>> 16) & 255,
          (ip >>> 8) & 255, ip & 255, server & 0xffffffffL);
    }
    Check.equal(getFidServers(client, 999999), null);
    Check.equal(getFidServers(0, cid), null);
  }
}
