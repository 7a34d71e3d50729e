import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIBlockLocation;
import com.vorn.fs.jni.JNIErrorValue;

final class LinkChecks {
  private static final int MIB = 1 << 20;

  private LinkChecks() {}

  static void blocksAndLinks() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    JNIBlockLocation[] split = getBlockInfo(client, "/b/big", 0, MIB, true, false, true, err);
    Check.equal(split.length, 2);
    Check.equal(split[0].offset, 0);
    Check.equal(split[0].length, 65536);
    Check.equal(split[1].offset, 65536);
    Check.equal(split[0].hosts.length > 0 && split[0].names[0].contains(":"), true);
    JNIBlockLocation[] whole = getBlockInfo(client, "/b/big", 0, MIB, false, false, true, err);
    Check.equal(whole.length, 1);

    err = ClientChecks.untouched();
    Check.equal(getBlockInfo(client, "/b/big", 2 * MIB, MIB, false, false, true, err), null);
    Check.equal(err.error, ClientChecks.untouched().error);
    err = new JNIErrorValue();
    Check.equal(getBlockInfo(client, "/b/big", -1, MIB, false, false, true, err), null);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(getBlockInfo(client, "/b/none", 0, MIB, false, false, true, err), null);
    Check.equal(err.error, Check.ENOENT);

    err = new JNIErrorValue();
    createSymlink(client, "../big", "/b/new/link", true, 0, 0755, 0, err, null);
    Check.equal(err.error, 0);
    Check.equal(readlink(client, "/b/new/link", err), "../big");
    Check.equal(readlink(client, "/b/big", err), null);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(readlink(client, "/b/long", err), "/" + "t".repeat(1022));
    Check.equal(err.error, 0);
    err = new JNIErrorValue();
    createSymlink(client, null, "/b/x", true, 0, 0755, 0, err, null);
    Check.equal(err.error, Check.EINVAL);
  }
}
