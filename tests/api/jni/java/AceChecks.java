import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import java.io.ByteArrayOutputStream;

final class AceChecks {
  private static final int READ = 1;
  private static final int WRITE = 2;
  private static final int EXECUTE = 3;

  private AceChecks() {}

  /** A serialized FileACEs of the entries {type, expression, type, expression, ...}. */
  static byte[] aces(Object... entries) {
    ByteArrayOutputStream set = new ByteArrayOutputStream();
    for (int i = 0; i < entries.length; i += 2) {
      ByteArrayOutputStream entry = new ByteArrayOutputStream();
      entry.write(0x08);
      varint(entry, (Integer) entries[i]);
      byte[] expression = ((String) entries[i + 1]).getBytes();
      entry.write(0x12);
      varint(entry, expression.length);
      entry.writeBytes(expression);
      set.write(0x0a);
      varint(set, entry.size());
      set.writeBytes(entry.toByteArray());
    }
    return set.toByteArray();
  }

  private static void varint(ByteArrayOutputStream out, int value) {
    while (value >= 0x80) {
      out.write((value & 0x7f) | 0x80);
      value >>>= 7;
    }
    out.write(value);
  }

  private static String hex(byte[] bytes) {
    StringBuilder text = new StringBuilder();
    for (byte b : bytes) text.append(String.format("%02x", b));
    return text.toString();
  }

  private static int set(long client, String path, byte[] aces, boolean replaceAll, String hint,
      JNIErrorValue err) {
    return setace(client, path, aces, replaceAll, hint, err, null);
  }

  /** Prints the whole replies of getace as "ace-reply PATH HEX". */
  static void entries() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = ClientChecks.untouched();
    Check.equal(set(client, "/a/f", aces(READ, "u:new"), false, null, err), 0);
    Check.equal(set(client, "/a/g", aces(WRITE, "w", READ, "r"), false, null, err), 0);
    Check.equal(set(client, "/a/h", aces(EXECUTE, "x"), true, null, err), 0);
    Check.equal(set(client, "/a/i", aces(READ, "first", READ, "second"), false, "/a/f", err), 0);
    Check.equal(set(client, "/a/j", aces(5, "five", 0, "zero", 200, "far", WRITE, "w"), false,
        null, err), 0);
    Check.equal(err.error, ClientChecks.untouched().error);

    for (String path : new String[] {"/a/f", "/a/g"}) {
      byte[] reply = getace(client, path, err, null, -1);
      Check.equal(getace(client, path, err, null, 1), reply);
      System.out.println("ace-reply " + path + " " + hex(reply));
    }
    Check.equal(delace(client, "/a/g", err, null), 0);
    Check.equal(err.error, ClientChecks.untouched().error);

    Object[][] refused = {
      {"/a/f", new byte[] {(byte) 0xff}, null, Check.EINVAL},
      {"/a/f", null, null, Check.EINVAL},
      {"", aces(READ, "r"), null, Check.EINVAL},
      {"/a/f", aces(READ, "r"), "", Check.EINVAL},
      {"/a/f", aces(READ, "r"), "/a/none", Check.ENOENT},
      {"/a/none", aces(READ, "r"), null, Check.ENOENT},
    };
    for (Object[] each : refused) {
      err = new JNIErrorValue();
      int code = set(client, (String) each[0], (byte[]) each[1], false, (String) each[2], err);
      Check.equal(new Object[] {each[0], code, err.error},
          new Object[] {each[0], each[3], each[3]});
    }
    err = ClientChecks.untouched();
    Check.equal(set(client, null, aces(READ, "r"), false, null, err), -1);
    Check.equal(delace(client, null, err, null), -1);
    Check.equal(getace(client, null, err, null, -1), null);
    Check.equal(err.error, ClientChecks.untouched().error);
    err = new JNIErrorValue();
    Check.equal(getace(client, "/a/none", err, null, -1), null);
    Check.equal(err.error, Check.ENOENT);
    err = new JNIErrorValue();
    Check.that(delace(client, "/a/none", err, null) == Check.ENOENT && err.error == Check.ENOENT);

    // The server is slow to answer for a while; under hard mount the client waits it out.
    err = new JNIErrorValue();
    Check.equal(readlink(client, "/a/l", err), "f");
  }
}
