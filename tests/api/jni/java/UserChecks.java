import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.Page;
import com.vorn.fs.jni.VornUserInfo;
import java.nio.ByteBuffer;
import java.util.function.Function;

/** Runs with a VornUserInfo class that lacks the impersonation message. */
final class UserChecks {
  private static final int UNUSABLE_USER = -1;
  private static final int READ_FAILED = 2147483647;

  private UserChecks() {}

  /**
   * No user can be set: the natives that return the code give -1, the error values 1, and none of
   * them sends anything. Argument 0 is the id of /u.
   */
  static void unusableUser() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    VornUserInfo user = new VornUserInfo("ghost", true);
    String dir = Check.arg(0);
    Page[] pages = {new Page(0, 0, 100, ByteBuffer.allocateDirect(8192))};

    Check.equal(GetUserInfo(client, user), UNUSABLE_USER);
    Check.equal(deleteVolLink(client, "/u/ghost", user), UNUSABLE_USER);
    Check.equal(readRPC(client, 0, pages, 0, null, dir, null, null, "ghost", new JNIErrorValue(),
        null, user), READ_FAILED);

    Object[][] returned = {
      {"remove", (Function<JNIErrorValue, Object>) err ->
          remove(client, "/u/ghost", false, 0, err, user), UNUSABLE_USER},
      {"setace", (Function<JNIErrorValue, Object>) err ->
          setace(client, "/u/ghost", new byte[0], false, null, err, user), UNUSABLE_USER},
      {"delace", (Function<JNIErrorValue, Object>) err ->
          delace(client, "/u/ghost", err, user), UNUSABLE_USER},
      {"removeFid", (Function<JNIErrorValue, Object>) err ->
          removeFid(client, dir, "ghost", err, user), 1},
      {"create", (Function<JNIErrorValue, Object>) err -> create(client, "/u/ghost", 0, 0644, 0,
          false, false, (short) 1, 0, false, err, user), 0L},
      {"createFid", (Function<JNIErrorValue, Object>) err ->
          createFid(client, dir, "ghost", 0, 0644, 0, err, user), 0L},
      {"mkdirsFid", (Function<JNIErrorValue, Object>) err ->
          mkdirsFid(client, dir, "ghost", 0, 0755, false, 0, err, user), null},
      {"tierOp", (Function<JNIErrorValue, Object>) err ->
          tierOp(client, 0, "/u/ghost", false, false, 0, 0, 0, err, user), null},
      {"getuserpermission", (Function<JNIErrorValue, Object>) err ->
          getuserpermission(client, "/u/ghost", 63, err, user), 0},
      {"getace", (Function<JNIErrorValue, Object>) err -> getace(client, "/u/ghost", err, user,
          -1), null},
      {"getsecuritypolicyinfo", (Function<JNIErrorValue, Object>) err ->
          getsecuritypolicyinfo(client, err, user), null},
    };
    for (Object[] each : returned) {
      JNIErrorValue err = new JNIErrorValue();
      @SuppressWarnings("unchecked")
      Object result = ((Function<JNIErrorValue, Object>) each[1]).apply(err);
      Check.equal(new Object[] {each[0], result, err.error}, new Object[] {each[0], each[2], 1});
    }
  }
}
