import com.vorn.fs.jni.QuorelJniAdmin;
import com.vorn.fs.jni.QuorelJniAdminError;

/**
 * The stream administration natives. Results that are messages are printed as "<name> <hex>" for
 * the test to parse.
 */
final class StreamAdminChecks {
  static final int EEXIST = 17;
  static final int NO_TIMESTAMP_TYPE = 1;
  static final int LOG_APPEND_TIME = 3;

  private StreamAdminChecks() {}

  static String hex(byte[] bytes) {
    StringBuilder text = new StringBuilder();
    for (byte b : bytes) text.append(String.format("%02x", b & 0xff));
    return text.toString();
  }

  /** A descriptor of 4 default partitions and a time to live of 60 seconds. */
  static final byte[] FOUR_PARTITIONS = {0x0a, 0x02, 0x10, 0x04, 0x10, 0x3c};

  static void streamsAndTopics() {
    long admin = QuorelJniAdmin.OpenAdmin(null);
    Check.that(admin != 0);
    Check.equal(QuorelJniAdmin.CreateStream(admin, "/apps/js", FOUR_PARTITIONS, null), 0);
    Check.equal(QuorelJniAdmin.CreateStream(admin, "/apps/js", FOUR_PARTITIONS, null), EEXIST);
    Check.equal(QuorelJniAdmin.CreateStream(admin, "/apps/empty", new byte[0], null), 0);
    Check.equal(
        QuorelJniAdmin.CreateStream(admin, "/apps/bad", new byte[] {(byte) 0xff}, null),
        Check.EINVAL);
    Check.equal(QuorelJniAdmin.CreateStream(admin, null, new byte[0], null), Check.EINVAL);
    Check.equal(QuorelJniAdmin.CreateStream(admin, "/apps/bad", null, null), Check.EINVAL);

    Check.equal(QuorelJniAdmin.CreateTopic(admin, "/apps/js:orders", 3, NO_TIMESTAMP_TYPE), 0);
    Check.equal(
        QuorelJniAdmin.CreateTopicWithDefaultFeeds(admin, "/apps/js:plain", NO_TIMESTAMP_TYPE), 0);
    Check.equal(QuorelJniAdmin.EditTopic(admin, "/apps/js:orders", 5, LOG_APPEND_TIME), 0);
    Check.equal(QuorelJniAdmin.CompactTopic(admin, "/apps/js:orders"), Check.EINVAL);

    QuorelJniAdminError error = new QuorelJniAdminError();
    error.error = 99;
    byte[] entry = QuorelJniAdmin.GetTopicMetaEntry(admin, "/apps/js:orders", error);
    Check.that(entry != null);
    Check.equal(error.error, 99);
    System.out.println("orders " + hex(entry));
    System.out.println(
        "plain " + hex(QuorelJniAdmin.GetTopicMetaEntry(admin, "/apps/js:plain", error)));
    byte[] stat = QuorelJniAdmin.StatTopicFeed(admin, "/apps/js:orders", 2, false, error);
    Check.that(stat != null);
    System.out.println("stat " + hex(stat));

    Check.equal(QuorelJniAdmin.DeleteTopic(admin, "/apps/js:orders"), 0);
    Check.equal(QuorelJniAdmin.DeleteTopic(admin, "/apps/js:orders"), Check.ENOENT);
    Check.equal(QuorelJniAdmin.StatTopicFeed(admin, "/apps/js:orders", 0, false, error), null);
    Check.equal(error.error, Check.ENOENT);
    Check.equal(QuorelJniAdmin.GetTopicMetaEntry(admin, "/apps/js:nothing", error), null);
    Check.equal(error.error, Check.ENOENT);
    Check.equal(QuorelJniAdmin.CreateTopic(admin, "/apps/js:a b", 1, NO_TIMESTAMP_TYPE),
        Check.EINVAL);
    Check.equal(
        QuorelJniAdmin.StatFeedsOnTablet(admin, "apps/js", 1, 2, 3, error, null), null);
    Check.equal(error.error, Check.EINVAL);
    QuorelJniAdmin.CloseAdmin(admin);
  }

  /** Nothing is done without a handle, and Java is told so. */
  static void zeroHandle() {
    Check.equal(QuorelJniAdmin.CreateStream(0, "/apps/z", new byte[0], null), Check.EINVAL);
    Check.equal(QuorelJniAdmin.CreateTopic(0, "/apps/z:t", 1, NO_TIMESTAMP_TYPE), Check.EINVAL);
    Check.equal(QuorelJniAdmin.CreateTopicWithDefaultFeeds(0, "/apps/z:t", 1), Check.EINVAL);
    Check.equal(QuorelJniAdmin.EditTopic(0, "/apps/z:t", 2, 1), Check.EINVAL);
    Check.equal(QuorelJniAdmin.DeleteTopic(0, "/apps/z:t"), Check.EINVAL);
    Check.equal(QuorelJniAdmin.CompactTopic(0, "/apps/z:t"), Check.EINVAL);
    QuorelJniAdminError error = new QuorelJniAdminError();
    Check.equal(QuorelJniAdmin.GetTopicMetaEntry(0, "/apps/z:t", error), null);
    Check.equal(error.error, Check.EINVAL);
    error.error = 0;
    Check.equal(QuorelJniAdmin.StatTopicFeed(0, "/apps/z:t", 0, false, error), null);
    Check.equal(error.error, Check.EINVAL);
    error.error = 0;
    Check.equal(QuorelJniAdmin.StatFeedsOnTablet(0, "/apps/z", 1, 2, 3, error, null), null);
    Check.equal(error.error, Check.EINVAL);
    QuorelJniAdmin.CloseAdmin(0);
  }

  /** The statistics of one tablet of a stream, the tablet's id given on the command line. */
  static void tabletStatistics() {
    long admin = QuorelJniAdmin.OpenAdmin(null);
    QuorelJniAdminError error = new QuorelJniAdminError();
    byte[] reply =
        QuorelJniAdmin.StatFeedsOnTablet(
            admin, "/apps/st", Integer.parseInt(Check.arg(0)), Integer.parseInt(Check.arg(1)),
            Integer.parseInt(Check.arg(2)), error, null);
    Check.that(reply != null);
    System.out.println("tablet " + hex(reply));
    QuorelJniAdmin.CloseAdmin(admin);
  }
}
