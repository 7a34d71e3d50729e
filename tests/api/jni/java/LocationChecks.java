import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.InodeAttributes;
import com.vorn.fs.jni.JNIErrorValue;

final class LocationChecks {
  private LocationChecks() {}

  static int[] fid(int argument) {
    String[] parts = Check.arg(argument).split("\\.");
    return new int[] {
      Integer.parseInt(parts[0]), Integer.parseInt(parts[1]), Integer.parseInt(parts[2])
    };
  }

  static String path(long client, int[] fid, boolean useCache, boolean cacheOnly) {
    return getPathFromFid(client, null, fid[0], fid[1], fid[2], null, useCache, cacheOnly);
  }

  static void paths() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    int[] file = fid(0);
    int[] dir = fid(1);
    int[] link = fid(2);
    int[] spill = fid(3);
    Check.equal(path(client, file, false, false), "/l/g");
    Check.equal(path(client, dir, true, false), "/l/d");
    Check.equal(path(client, spill, false, false), "/l");
    Check.equal(path(client, link, false, false), null);
    Check.equal(path(client, file, true, true), null);

    // What the path cache knows stays, unless forced.
    Check.equal(NewFidPath(client, null, file[0], file[1], file[2], null, "/l/g", false), 0);
    Check.equal(path(client, file, true, true), "/l/g");
    Check.equal(NewFidPath(client, "unused", file[0], file[1], file[2], null, "/x", false), 0);
    Check.equal(path(client, file, true, true), "/l/g");
    Check.equal(NewFidPath(client, null, file[0], file[1], file[2], null, "/x", true), 0);
    Check.equal(path(client, file, true, true), "/x");
    Check.equal(NewFidPath(client, null, file[0], file[1], file[2], null, null, true),
        Check.EINVAL);
    Check.equal(NewFidPath(0, null, file[0], file[1], file[2], null, "/x", true), Check.EINVAL);
    Check.equal(getPathFromFid(0, null, file[0], file[1], file[2], null, false, false), null);
  }

  static void locations() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    int rootCid = Integer.parseInt(Check.arg(0));
    JNIErrorValue err = ClientChecks.untouched();
    String server = getServerForCid(client, rootCid, err);
    Check.that(server.endsWith(":" + Check.arg(1)));
    Check.equal(err.error, -99);
    Check.equal(getServerForCid(client, 77777, err), null);
    Check.that(err.error != -99 && err.error != 0);
    err = new JNIErrorValue();
    Check.equal(getServerForCid(0, rootCid, err), null);
    Check.equal(err.error, Check.EINVAL);

    err = ClientChecks.untouched();
    byte[] containers = getContainerInfo(client, new int[] {rootCid}, err, null);
    Check.equal(Wire.all(containers, 2).size(), 1);
    Check.equal(Wire.number(Wire.field(containers, 2).bytes, 1), rootCid);
    Check.equal(err.error, -99);
    err = new JNIErrorValue();
    Check.equal(getContainerInfo(client, null, err, null), null);
    Check.equal(err.error, Check.EINVAL);

    // Asks the CLDB the first, third and fourth time; the last, failed, keeps what was known.
    Check.equal(getZkConnectString(client, false), "127.0.0.1:5181");
    Check.equal(getZkConnectString(client, true), "127.0.0.1:5181");
    Check.equal(getZkConnectString(client, false), "127.0.0.1:5181");
    Check.equal(getZkConnectString(client, false), "127.0.0.1:5181");
    Check.equal(getZkConnectString(0, true), null);

    byte[] group = fetchGNSClusters(client);
    Check.equal(Wire.number(group, 1), 0);
    Check.equal(fetchGNSClusters(0), null);
  }

  static void attributes() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    InodeAttributes opened = open(client, "/l/g", 0, new JNIErrorValue(), null);
    InodeAttributes filled = new InodeAttributes(0, 0, 0, 0, 0, true, 0);
    Check.equal(getAttrs(0, opened.filePtr, filled), 5);
    Check.equal(
        new long[] {filled.cid, filled.cinum, filled.uniq, filled.filesize, filled.chunksize,
            filled.filePtr},
        new long[] {opened.cid, opened.cinum, opened.uniq, 5, opened.chunksize, opened.filePtr});
    Check.equal(filled.compress, opened.compress);
    Check.equal(getAttrs(0, opened.filePtr, null), -1);
    Check.equal(closeFile(client, opened.filePtr, false), 0);
    Check.equal(getAttrs(0, opened.filePtr, filled), -1);
    Check.equal(getAttrs(0, 0, filled), -1);
  }

  /** The CLDB fails every request for the group. */
  static void unreachableGroup() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    byte[] group = fetchGNSClusters(client);
    Check.equal(Wire.number(group, 1), Check.EIO);
    Check.that(Wire.field(group, 2).text().contains("Failed to fetch CGInfo with error"));
  }
}
