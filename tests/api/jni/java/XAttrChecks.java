import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

final class XAttrChecks {
  private static final int ENODATA = 61;
  private static final int ESTALE = 116;

  private XAttrChecks() {}

  static byte[] bytes(String text) {
    return text.getBytes(StandardCharsets.UTF_8);
  }

  static List<String> names(byte[] reply) {
    List<String> names = new ArrayList<>();
    for (Wire.Field field : Wire.all(reply, 2)) names.add(field.text());
    return names;
  }

  static void xattrs() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = ClientChecks.untouched();
    Check.equal(setxattr(client, "/x/f", "user.color", bytes("blue"), err, null), 0);
    Check.equal(setxattr(client, "/x/f", "user.empty", new byte[0], err, null), 0);
    byte[] reply = getxattr(client, "/x/f", "user.color", err, null);
    Check.equal(Wire.number(reply, 1), 0);
    Check.equal(Wire.field(reply, 2).text(), "blue");
    Check.equal(names(listxattr(client, "/x/f", err, null)), List.of("user.color", "user.empty"));
    Check.equal(err.error, -99);

    // No attributes at all is still a reply; a final link is read itself.
    Check.equal(names(listxattr(client, "/x/bare", err, null)), List.of());
    Check.equal(names(listxattr(client, "/x/link", err, null)), List.of("user.own"));
    Check.equal(Wire.field(getxattr(client, "/x/link", "user.own", err, null), 2).text(), "link");

    Check.equal(removexattr(client, "/x/f", "user.empty", err, null), 0);
    Check.equal(getxattr(client, "/x/f", "user.empty", err, null), null);
    Check.equal(err.error, ENODATA);
    err = ClientChecks.untouched();
    Check.equal(removexattr(client, "/x/f", "user.empty", err, null), ENODATA);
    Check.equal(err.error, ENODATA);

    err = new JNIErrorValue();
    Check.equal(getxattr(client, "/x/away/f", "user.color", err, null), null);
    Check.equal(err.error, 136);
    Check.that(err.trailpath.endsWith("/x/f"));
    err = new JNIErrorValue();
    Check.equal(setxattr(client, "/x/away/f", "user.color", bytes("x"), err, null), 136);
    Check.that(err.trailpath.endsWith("/x/f"));
  }

  /** None of these reaches a server. */
  static void refusals() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(setxattr(client, "/x/f", "user.color", null, err, null), Check.EINVAL);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(setxattr(client, "/x/f", "ace", bytes("x"), err, null), Check.EINVAL);
    Check.equal(err.error, Check.EINVAL);
    Check.equal(removexattr(client, "/x/f", "ace", new JNIErrorValue(), null), Check.EINVAL);

    Check.equal(setxattr(client, null, "user.a", bytes("x"), new JNIErrorValue(), null), -1);
    Check.equal(removexattr(client, null, "user.a", new JNIErrorValue(), null), -1);
    Check.equal(getxattr(client, null, "user.a", new JNIErrorValue(), null), null);
    Check.equal(listxattr(client, null, new JNIErrorValue(), null), null);

    err = new JNIErrorValue();
    Check.equal(setxattr(client, "", "user.a", bytes("x"), err, null), Check.EINVAL);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(listxattr(client, "", err, null), null);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(getxattr(client, "/x/f", null, err, null), null);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(removexattr(0, "/x/f", "user.a", err, null), Check.EINVAL);
    Check.equal(err.error, Check.EINVAL);
    Check.equal(getxattr(0, "/x/f", "user.a", new JNIErrorValue(), null), null);
  }

  /** The server answers the first four reads ESTALE. */
  static void stale() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = ClientChecks.untouched();
    Check.equal(getxattr(client, "/x/f", "user.color", err, null), null);
    Check.equal(err.error, ESTALE);
    err = ClientChecks.untouched();
    Check.equal(Wire.field(getxattr(client, "/x/f", "user.color", err, null), 2).text(), "blue");
    Check.equal(err.error, -99);
  }
}
