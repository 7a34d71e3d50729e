import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;

final class PolicyChecks {
  private PolicyChecks() {}

  /** Arguments: the ids of policies 2, 3, 4 and 5. */
  static void policies() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    int p2 = Integer.parseInt(Check.arg(0));
    int p3 = Integer.parseInt(Check.arg(1));
    int p4 = Integer.parseInt(Check.arg(2));
    int p5 = Integer.parseInt(Check.arg(3));

    Check.equal(addsecuritypolicies(client, "/p/f", new int[] {p5, p3}, false, null), 0);
    Check.equal(addsecuritypolicies(client, "/p/f", new int[] {p5, p3}, false, null), 0);
    Check.equal(addsecuritypolicies(client, "/p/f", new int[] {p4, p2, p4}, false, null),
        Check.EINVAL);
    Check.equal(addsecuritypolicies(client, "/p/f", new int[0], false, null), Check.EINVAL);
    Check.equal(removesecuritypolicies(client, "/p/f", null, false, null), Check.EINVAL);
    Check.equal(addsecuritypolicies(client, "", new int[] {p2}, false, null), Check.EINVAL);
    Check.equal(addsecuritypolicies(client, null, new int[] {p2}, false, null), Check.EINVAL);
    Check.equal(addsecuritypolicies(0, "/p/f", new int[] {p2}, false, null), Check.EINVAL);

    // One file of the tree refuses; the others change, and the call fails.
    Check.that(addsecuritypolicies(client, "/t", new int[] {p4}, true, null) != 0);
    Check.equal(removesecuritypolicies(client, "/p/g", new int[] {p2}, false, null), 0);
    Check.equal(setsecuritypolicies(client, "/p/h", new int[0], false, null), 0);
    Check.equal(printsecuritypolicies(client, "/p", true, null), 0);
  }
}
