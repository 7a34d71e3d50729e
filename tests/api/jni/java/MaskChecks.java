import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.VornDataMask;
import com.vorn.fs.jni.VornSecurityPolicy;
import java.util.Map;
import java.util.TreeMap;

final class MaskChecks {
  private MaskChecks() {}

  /** Arguments: the ids of the policies "pii" and "pci". */
  static void masksAndNames() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    int pii = Integer.parseInt(Check.arg(0));
    int pci = Integer.parseInt(Check.arg(1));
    JNIErrorValue err = ClientChecks.untouched();
    Check.equal(getsecuritypolicyinfo(client, err, null), null);
    Check.equal(getsecuritypolicynames(client, new int[] {pii, pci}, err, null), "pii,pci");
    Check.equal(getsecuritypolicyids(client, "pci,,pii", err, null), new int[] {pci, pii});
    Check.equal(err.error, ClientChecks.untouched().error);
    Map<String, Integer> known = new TreeMap<>();
    for (VornSecurityPolicy policy : getsecuritypolicyinfo(client, err, null)) {
      known.put(policy.policyName, policy.policyID);
    }
    Check.equal(known, Map.of("pci", pci, "pii", pii));
    Check.equal(err.error, ClientChecks.untouched().error);

    err = new JNIErrorValue();
    Check.equal(getsecuritypolicyinfo(0, err, null), null);
    Check.equal(err.error, Check.EINVAL);
    err = new JNIErrorValue();
    Check.equal(getsecuritypolicyids(client, "", err, null), null);
    Check.equal(err.error, Check.EINVAL);

    VornDataMask[] masks = getalldatamasks(client, new JNIErrorValue(), null);
    Check.equal(masks.length, 7);
    for (int i = 0; i < masks.length; ++i) {
      Check.equal(masks[i].id, i + 1);
      Check.equal(getdatamasknamefromid(client, masks[i].id, null, null), masks[i].name);
      VornDataMask one = getdatamask(client, masks[i].name, null, null);
      Check.equal(one.descr, masks[i].descr);
      Check.equal(one.app, masks[i].app);
      Check.that(masks[i].app.length > 0);
    }
    err = new JNIErrorValue();
    Check.equal(getdatamask(client, "no-such-mask", err, null), null);
    Check.equal(err.error, Check.ENOENT);
    err = new JNIErrorValue();
    Check.equal(getdatamasknamefromid(client, 99, err, null), null);
    Check.equal(err.error, Check.ENOENT);
    err = new JNIErrorValue();
    Check.equal(getalldatamasks(0, err, null), null);
    Check.equal(err.error, Check.EINVAL);
  }
}
