import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;

final class VolumeChecks {
  private static final int EEXIST = 17;
  private static final int REFUSED = -1;

  private VolumeChecks() {}

  /** Arguments: volume v's id, its root container, and the directory /d as cid.cinum.uniq. */

  static void volumes() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    int id = Integer.parseInt(Check.arg(0));
    int cid = Integer.parseInt(Check.arg(1));
    String[] dir = Check.arg(2).split("\\.");

    Check.equal(mountVolume(client, "w", "/d/mount", null, null, 0755), 0);
    Check.equal(createVolLink(client, "w", "/d/link", true, false, null), 0);
    Check.equal(createVolLink(client, "w", "/d/link", true, false, null), EEXIST);
    Check.equal(createSnapshot(client, "v", id, cid, "monday", false, 0, null, null), 0);
    Check.equal(getVolName(client, id, null), "v");
    Check.equal(getVolNameCached(client, id, null), "v");
    Check.equal(getVolName(client, 987654, null), null);

    Check.equal(deleteVolLink(client, "/d/link", null), 0);
    Check.equal(deleteVolLink(client, "/none/link", null), REFUSED);
    Check.equal(
        unmountVolume(client, "w", "/d/mount", null, Integer.parseInt(dir[0]),
            Integer.parseInt(dir[1]), Integer.parseInt(dir[2]), null),
        0);

    // Strings that cannot be read, and paths without a slash, are refused before anything goes.
    Check.equal(createVolLink(client, "v", "link", true, false, null), REFUSED);
    Check.equal(createVolLink(client, null, "/d/x", true, false, null), REFUSED);
    Check.equal(deleteVolLink(client, null, null), REFUSED);
    Check.equal(mountVolume(client, "v", "mount", null, null, 0755), REFUSED);
    Check.equal(mountVolume(client, "v", null, null, null, 0755), REFUSED);
    Check.equal(unmountVolume(client, null, "/d/mount", null, 0, 0, 0, null), REFUSED);
    Check.equal(unmountVolume(client, "v", null, null, 0, 0, 0, null), REFUSED);
    Check.equal(createSnapshotLite(client, "v", id, cid, null, false, 0, null, null, 0), REFUSED);
    Check.equal(createSnapshotLite(client, null, id, cid, "x", false, 0, null, null, 0), REFUSED);
    Check.equal(mountVolume(0, "v", "/d/mount", null, null, 0755), Check.EINVAL);
    Check.equal(getVolName(0, id, null), null);
  }
}
