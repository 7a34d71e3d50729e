import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.JNIFileStatus;
import java.util.HashSet;
import java.util.Set;

final class ListingChecks {
  private static final int ENTRIES = 12000;

  private ListingChecks() {}

  private static void addAll(Set<String> seen, JNIFileStatus[] entries) {
    for (JNIFileStatus entry : entries) Check.that(seen.add(entry.path));
  }

  /** Argument: a directory whose one entry has a path of 1023 characters. */
  static void longPaths() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    String dir = Check.arg(0);
    JNIErrorValue err = new JNIErrorValue();
    JNIFileStatus[] entries = readdirplus(client, dir, false, false, false, null, err, null);
    Check.equal(entries.length, 1);
    Check.equal(entries[0].path.length(), 1023);
    Check.equal(readdirlite(client, dir, 0, 0, 0, 0, 0, true, null, err, null)[0].path, entries[0].path);
    Check.equal(err.error, 0);
  }

  /** Argument: a directory with an entry whose path would have 1024 characters. */
  static void tooLongPaths() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(readdirplus(client, Check.arg(0), false, false, false, null, err, null), null);
    Check.equal(err.error, ENAMETOOLONG);
  }

  private static final int ENAMETOOLONG = 36;

  static void counts() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    com.vorn.fs.jni.VornFileCount count = fileCount(client, "/c", new JNIErrorValue(), null);
    Check.equal(count.total, 6);
    Check.equal(count.directories, 3);
    Check.equal(count.files, 2);
    Check.equal(count.symlinks, 1);
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(fileCount(client, "/none", err, null), null);
    Check.equal(err.error, Check.ENOENT);
  }

  /** Lists "/d" by each native once, in this order. */
  static void eachRoad() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(readdirplus(client, "/d", false, false, true, null, err, null).length, 1);
    Check.equal(readdirlite(client, "/d", 0, 0, 0, 1000, 0, false, null, err, null).length, 1);
    Check.equal(listdirlite(client, "/d", 0, err, null), 0);
    Check.equal(fileCount(client, "/d", err, null).total, 2);
    Check.equal(err.error, 0);
  }

  static void listings() {
    long client = ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
    JNIErrorValue err = new JNIErrorValue();
    Set<String> whole = new HashSet<>();
    JNIFileStatus[] all = readdirplus(client, "/big", false, false, false, null, err, null);
    addAll(whole, all);
    Check.equal(whole.size(), ENTRIES);
    Check.that(whole.contains("/big/f7"));
    Check.equal(all[0].owner != null && all[0].isFile, true);

    Set<String> paged = new HashSet<>();
    long cookie = 0;
    for (JNIFileStatus[] page;
        (page = readdirlite(client, "/big", 0, 0, 0, 1000, cookie, true, null, err, null)).length
            > 0; ) {
      addAll(paged, page);
      cookie = page[page.length - 1].cookie;
    }
    Check.equal(paged, whole);

    Check.equal(listdirlite(client, "/big", 0, err, null), 0);

    err = new JNIErrorValue();
    Check.equal(readdirplus(client, "/none", false, false, false, null, err, null), null);
    Check.equal(err.error, Check.ENOENT);
    Check.equal(readdirlite(client, "/big", 0, 0, 0, -1, 0, true, null, err, null), null);
  }
}
