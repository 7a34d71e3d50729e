import static com.vorn.kvstore.KvStoreClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VornClient;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.function.Function;

final class KvChecks {
  private static final int VAR_KEY = 3;
  private static final int UINT_KEY = 1;
  private static final int FT_KVSTORE = 5;
  private static final int ESTALE = 116;

  private KvChecks() {}

  static long open(int rootCid) {
    return OpenClientWithCid(
        Check.CLUSTER, rootCid, HexFormat.of().parseHex(Check.arg(1)), 0, 1, null);
  }

  static void stores() {
    int rootCid = Integer.parseInt(Check.arg(0));
    long kv = open(rootCid);
    Check.that(kv != 0);
    // The root stays that of the first open; the cluster's client is shared.
    Check.equal(open(rootCid + 1000), kv);
    CloseClient(kv);
    Check.equal(OpenClientWithCid(Check.CLUSTER, rootCid, new byte[] {1, 2, 3}, 0, 1, ""), kv);
    CloseClient(kv);
    Check.equal(OpenClientWithCid("no-such-cluster", rootCid, null, 0, 1, null), 0);

    Check.equal(create(kv, "/a/b/store", 0750, VAR_KEY), 0);
    byte[] fid = lookup(kv, "/a/b/store");
    Check.equal(gettype(kv, fid), VAR_KEY);
    Check.equal(getfiletype(kv, fid), FT_KVSTORE);
    Check.equal(gettype(kv, new byte[] {(byte) 0xff}), 0);
    Check.equal(getfiletype(kv, null), 0);
    Check.equal(getfiletype(kv, new byte[0]), 0);
    Check.equal(lookup(kv, "/none"), null);
    Check.equal(create(kv, "/a/b/store", 0750, VAR_KEY), 17);

    Check.equal(createdirs(kv, "/d/e", 0700), 0);
    Check.equal(createdirs(kv, "", 0700), Check.EINVAL);
    Check.that(remove(kv, "/d") != 0);
    Check.equal(rename(kv, "/a/b/store", "/d"), 0);
    Check.equal(lookup(kv, "/d/store") != null, true);
    Check.equal(rename(kv, "/d/store", "/d/e/moved"), 0);
    Check.equal(remove(kv, "/d/e/moved"), 0);
    Check.equal(lookup(kv, "/d/e/moved"), null);
    Check.equal(create(kv, "/d/store", 0640, VAR_KEY), 0);
    Check.equal(remove(kv, "/d/none"), Check.ENOENT);

    Check.equal(create(kv, null, 0, VAR_KEY), Check.EINVAL);
    Check.equal(createdirs(kv, null, 0), Check.EINVAL);
    Check.equal(lookup(kv, null), null);
    Check.equal(remove(kv, null), -1);
    Check.equal(rename(kv, null, "/x"), -1);
    Check.equal(rename(kv, "", "/x"), Check.EINVAL);
    Check.equal(rename(kv, "/x", ""), Check.EINVAL);
    Check.equal(create(0, "/x", 0, VAR_KEY), Check.EINVAL);
    Check.equal(remove(0, "/x"), Check.EINVAL);

    Check.equal(setNoDelete(kv, rootCid, true), 0);
    Check.equal(setNoDelete(0, rootCid, false), 0);
    setLogLevel("nonsense");
    setLogLevel(null);
    setLogLevel("error");
    CloseClient(0);
    CloseClient(kv);
    Check.equal(create(kv, "/x", 0, VAR_KEY), Check.EINVAL);
  }

  static void staleRemove() {
    Check.equal(remove(open(Integer.parseInt(Check.arg(0))), "/s"), 0);
  }

  static void lostReply() {
    long kv = open(Integer.parseInt(Check.arg(0)));
    Check.equal(rename(kv, "/old", "/dir/new"), 0);
    Check.equal(create(kv, "/old", 0640, VAR_KEY), 0);
    Check.equal(rename(kv, "/old", "/dir"), 0);
  }

  static byte[] key(int number) {
    return new Wire.Builder().varint(1, UINT_KEY).varint(2, number).build();
  }

  /** The numbers of the keys of a serialized KvList. */
  static List<Long> keys(byte[] list) {
    List<Long> keys = new ArrayList<>();
    for (Wire.Field entry : Wire.all(list, 1)) {
      keys.add(Wire.number(Wire.field(entry.bytes, 1).bytes, 2));
    }
    return keys;
  }

  static List<Long> range(int first, int end) {
    List<Long> numbers = new ArrayList<>();
    for (long i = first; i < end; ++i) numbers.add(i);
    return numbers;
  }

  static void scans() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    String byId = "/.vorn::fid::" + Check.arg(2);
    JNIErrorValue err = ClientChecks.untouched();
    Check.equal(keys(VornClient.scanKV(client, "/kvroot/s", null, null, 10, false, err)),
        range(0, 10));
    Check.equal(keys(VornClient.scanKV(client, byId, new byte[0], null, 0, true, err)),
        range(0, 25));
    Check.equal(keys(VornClient.scanKV(client, "/kvroot/s", key(5), key(9), 0, false, err)),
        range(5, 9));
    Check.equal(VornClient.scanKV(client, "/kvroot/s", key(30), null, 0, false, err).length, 0);
    Check.equal(VornClient.scanKV(client, "/kvroot/empty", null, null, 0, false, err).length, 0);
    Check.equal(err.error, -99);

    // An empty path, a key or a file id that does not parse, and an unknown client.
    List<Function<JNIErrorValue, byte[]>> refused =
        List.of(
            e -> VornClient.scanKV(client, "", null, null, 0, false, e),
            e -> VornClient.scanKV(client, "/kvroot/s", new byte[] {(byte) 0xff}, null, 0, false, e),
            e -> VornClient.scanKV(client, "/kvroot/s", null, new byte[] {8}, 0, false, e),
            e -> VornClient.scanKV(client, "/.vorn::fid::1.x.3", null, null, 0, false, e),
            e -> VornClient.scanKV(0, "/kvroot/s", null, null, 0, false, e),
            e -> VornClient.scanKV(client, null, null, null, 0, false, e));
    for (Function<JNIErrorValue, byte[]> scan : refused) {
      err = new JNIErrorValue();
      Check.equal(scan.apply(err), null);
      Check.equal(err.error, Check.EINVAL);
    }
    err = new JNIErrorValue();
    Check.equal(VornClient.scanKV(client, "/kvroot/none", null, null, 0, false, err), null);
    Check.equal(err.error, Check.ENOENT);
    err = new JNIErrorValue();
    Check.equal(VornClient.scanKV(client, "/kvroot/away/s", null, null, 0, false, err), null);
    Check.equal(err.error, 136);
    Check.that(err.trailpath.endsWith("/x/s"));
  }

  /** One scan at the DEBUG level; the test reads the lines. */
  static void tracedScan() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    setLogLevel("DEBUG");
    Check.equal(VornClient.scanKV(client, "/kvroot/s", null, null, 0, false, null).length, 0);
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(VornClient.scanKV(client, "", null, null, 0, false, err), null);
    Check.equal(err.error, Check.EINVAL);
    setLogLevel("ERROR");
  }

  static void stale() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(VornClient.scanKV(client, "/kvroot/s", null, null, 0, false, err), null);
    Check.equal(err.error, ESTALE);
    err = ClientChecks.untouched();
    String byId = "/.vorn::fid::" + Check.arg(2);
    Check.equal(keys(VornClient.scanKV(client, byId, null, null, 0, false, err)), List.of(1L));
    Check.equal(keys(VornClient.scanKV(client, "/kvroot/s", null, null, 0, false, err)),
        List.of(1L));
    Check.equal(err.error, -99);
  }
}
