import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;

final class DirectoryChecks {
  private static final int EEXIST = 17;
  private static final int EISDIR = 21;

  private DirectoryChecks() {}

  /** The server carries these out, but its answer says ESTALE. */
  static void lostReplies() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(rename(client, "/m/file", "/m/moved", err, null), 0);
    Check.equal(remove(client, "/m/target", false, 0, err, null), 0);
  }

  static void directories() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(mkdirs(client, "/m/a/b/", 0, 0755, false, 0, err, true, true, null), 0);
    Check.that(err.fid != null && err.fid.split("\\.").length == 3);
    Check.equal(mkdirs(client, "/m/a/b", 0, 0755, false, 0, err, false, true, null), 0);
    err = new JNIErrorValue();
    Check.equal(mkdirs(client, "/m/x/y", 0, 0755, false, 0, err, false, false, null),
        Check.ENOENT);
    Check.equal(err.error, Check.ENOENT);
    Check.equal(mkdirs(client, "/m/file", 0, 0755, false, 0, err, false, true, null), EEXIST);

    Check.equal(rename(client, "/m/file", "/m/a/renamed", err, null), 0);
    Check.equal(rename(client, "/m/link", "/m/a/link2", err, null), 0);
    Check.equal(rename(client, "/m/none", "/m/a/z", err, null), Check.ENOENT);
    Check.equal(rename(client, "/m/a", "", err, null), Check.EINVAL);
    Check.equal(rename(client, "/m/a", null, err, null), -1);

    err = new JNIErrorValue();
    createHardlink(client, "/m/a/renamed", "/m/hard", err, null);
    Check.equal(err.error, 0);
    createHardlink(client, "/m/a", "/m/hard2", err, null);
    Check.equal(err.error, EISDIR);
  }
}
