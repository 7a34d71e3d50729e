import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;

/** The bucket natives. Each outcome is printed as "label error-value response-in-hex". */
final class BucketChecks {
  private BucketChecks() {}

  private static void print(String label, JNIErrorValue error, byte[] response) {
    StringBuilder line = new StringBuilder(label + " " + error.error + " ");
    for (byte b : response) line.append(String.format("%02x", b & 0xff));
    System.out.println(line);
  }

  /** Arguments: the parent directory, and a bucket name that makes 1,024 bytes with it. */
  static void buckets() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    String parent = Check.arg(0);
    JNIErrorValue error = new JNIErrorValue();
    print("created", error, creates3bucket(client, parent, "b", error, null, null, 3, true, 42L));
    print("again", error, creates3bucket(client, parent, "b", error, null, null, 3, true, 42L));
    print("long", error, creates3bucket(client, parent, Check.arg(1), error, null, null, 3, false, 0));
    error = new JNIErrorValue();
    print("noparent", error, creates3bucket(client, null, "c", error, null, "d", 3, false, 0));
    error = new JNIErrorValue();
    print("unnamed", error, removes3bucket(client, "", error, null, null));
    error = new JNIErrorValue();
    print("removed", error, removes3bucket(client, "b", error, null, null));
    print("gone", error, removes3bucket(client, "b", error, null, null));
  }
}
