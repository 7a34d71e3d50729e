import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.JNIFileTierStatus;
import com.vorn.fs.jni.JNIFsStatus;

final class TierChecks {
  private static final int ACCESS_READ = 1;
  private static final int ACCESS_MODIFY = 4;
  private static final int ACCESS_EXECUTE = 32;
  private static final int ACCESS_FULL = 63;
  private static final int NO_GATEWAY = 6;
  private static final int ABORTED = 9;
  private static final int IN_PROGRESS = 11;
  private static final int QUEUED = 12;

  private TierChecks() {}

  private static JNIFileTierStatus tier(long client, int op, String path, JNIErrorValue err) {
    return tierOp(client, op, path, false, false, 1, 2, 3, err, null);
  }

  /** The tier operations report inside their object and leave the error value alone. */
  static void tierOps() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = ClientChecks.untouched();
    JNIFileTierStatus nothing = tier(client, 7, "/t/f", err);
    Check.equal(new Object[] {nothing.status, nothing.gateway, nothing.shaHigh, nothing.shaLow,
        nothing.uniq, nothing.message, nothing.completedFids, nothing.failedFids,
        nothing.totalFids, nothing.otherFids},
        new Object[] {0, null, 0L, 0L, 0L, null, 0, 0, 0, 0});

    JNIFileTierStatus local = tier(client, 2, "/t/f", err);
    Check.equal(new long[] {local.shaHigh, local.shaLow, local.uniq}, new long[] {0, 0, 0});
    Check.equal(local.totalFids, 0);

    // The volume has no tier, so no gateway answers.
    JNIFileTierStatus asked = tier(client, 4, "/t/f", err);
    Check.equal(asked.status, NO_GATEWAY);
    Check.equal(asked.message, "Volume is not a tiered volume.");
    Check.equal(asked.gateway, null);
    Check.equal(err.error, ClientChecks.untouched().error);

    Check.equal(tier(client, 0, null, err), null);
    Check.equal(err.error, ClientChecks.untouched().error);
    for (Object[] each : new Object[][] {{client, ""}, {0L, "/t/f"}}) {
      err = new JNIErrorValue();
      Check.equal(tier((Long) each[0], 0, (String) each[1], err), null);
      Check.equal(err.error, Check.EINVAL);
    }
  }

  /** Offloads without waiting, then asks about the queued transfer and aborts it by its id. */
  static void transfers() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = ClientChecks.untouched();
    JNIFileTierStatus queued = tierOp(client, 0, "/t/f", false, false, 0, 0, 0, err, null);
    Check.equal(queued.status, QUEUED);
    Check.that(queued.uniq != 0 && queued.gateway.startsWith("[127.0.2.1]:"));
    Check.equal(queued.otherFids, 0);

    JNIFileTierStatus asked = tierOp(client, 4, "/t/f", false, false, queued.shaHigh,
        queued.shaLow, queued.uniq, err, null);
    Check.equal(asked.status, IN_PROGRESS);
    Check.equal(new long[] {asked.shaHigh, asked.shaLow, asked.uniq},
        new long[] {queued.shaHigh, queued.shaLow, queued.uniq});
    JNIFileTierStatus aborted = tierOp(client, 3, "/t/f", false, false, queued.shaHigh,
        queued.shaLow, queued.uniq, err, null);
    Check.equal(aborted.status, ABORTED);
    Check.equal(err.error, ClientChecks.untouched().error);
  }

  static void permissions() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = ClientChecks.untouched();
    // The first check finds a file id that the server no longer knows, and looks again.
    Check.equal(getuserpermission(client, "/t/mine", ACCESS_FULL, err, null), ACCESS_FULL);
    Check.equal(getuserpermission(client, "/t/mine", ACCESS_READ | ACCESS_MODIFY, err, null),
        ACCESS_READ | ACCESS_MODIFY);
    // Nobody may execute a file without execute bits, not even the superuser.
    Check.equal(getuserpermission(client, "/t/f", ACCESS_READ | ACCESS_EXECUTE, err, null),
        ACCESS_READ);
    Check.equal(getuserpermission(client, "/t/f", ACCESS_EXECUTE, err, null), 0);
    Check.equal(getuserpermission(client, null, ACCESS_FULL, err, null), -1);
    Check.equal(err.error, ClientChecks.untouched().error);

    Object[][] refused = {{client, "/t/none", Check.ENOENT}, {client, "", Check.EINVAL},
        {0L, "/t/f", Check.EINVAL}};
    for (Object[] each : refused) {
      err = new JNIErrorValue();
      Check.equal(getuserpermission((Long) each[0], (String) each[1], ACCESS_FULL, err, null), 0);
      Check.equal(err.error, (int) each[2]);
    }
  }

  /** Argument 0: the capacity in bytes, 1: the bytes used as the test expects them. */
  static void status() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIFsStatus status = getStatus(client);
    long capacity = Long.parseLong(Check.arg(0));
    long used = Long.parseLong(Check.arg(1));
    Check.equal(new long[] {status.capacity, status.used, status.remaining},
        new long[] {capacity, used, capacity - used});
    Check.equal(getStatus(0), null);
  }
}
