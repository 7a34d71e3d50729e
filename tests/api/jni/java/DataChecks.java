import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.InodeAttributes;
import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.Page;
import com.vorn.kvstore.KvStoreClient;
import java.nio.ByteBuffer;

final class DataChecks {
  private static final int PAGE = 8192;
  private static final int FAILED = Integer.MAX_VALUE;

  private DataChecks() {}

  private static Page page(long id, int start, int length) {
    return new Page(id, start, length, ByteBuffer.allocateDirect(PAGE));
  }

  private static Page[] fullPages(long... ids) {
    Page[] pages = new Page[ids.length];
    for (int i = 0; i < ids.length; ++i) pages[i] = page(ids[i], 0, PAGE);
    return pages;
  }

  /** What the cluster's files hold: byte i is i % 251. */
  private static void checkContents(Page page) {
    for (int i = 0; i < page.validLen; ++i) {
      long offset = page.pageId * PAGE + page.validStart + i;
      Check.equal(page.bbuf.get(page.validStart + i), (byte) (offset % 251));
    }
  }

  private static long client() {
    return ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
  }

  private static long openFile(long client, String path) {
    InodeAttributes opened = open(client, path, 0, new JNIErrorValue(), null);
    return opened.filePtr;
  }

  private static int read(long client, long file, Page[] pages) {
    return readRPC(client, file, pages, 0, null, null, null, null, null, null, null, null);
  }

  static void reads() {
    long client = client();
    long file = openFile(client, "/d/long");
    Page[] pages = fullPages(0, 1, 3);
    Check.equal(read(client, file, pages), 3 * PAGE);
    for (Page each : pages) checkContents(each);
    Check.equal(closeFile(client, file, false), 0);

    file = openFile(client, "/d/pages65");
    long[] ids = new long[65];
    for (int i = 0; i < ids.length; ++i) ids[i] = i;
    Check.equal(read(client, file, fullPages(ids)), 65 * PAGE);
    Check.equal(closeFile(client, file, false), 0);

    file = openFile(client, "/d/one");
    Check.equal(read(client, file, fullPages(0, 1)), ~PAGE);
    Check.equal(read(client, file, fullPages(1)), -1);
    Check.equal(closeFile(client, file, false), 0);

    // A null page ends the read after the run before it; one in front leaves it unread.
    file = openFile(client, "/d/long");
    Page[] gap = {page(0, 0, PAGE), null, page(1, 0, PAGE)};
    Check.equal(read(client, file, gap), PAGE);
    checkContents(gap[0]);
    Check.equal(read(client, file, new Page[] {null, page(0, 0, PAGE)}), 0);
    Check.equal(closeFile(client, file, false), 0);
  }

  /** Without a handle the read opens the file by its parent and name. */
  static void readByName() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    InodeAttributes attributes = new InodeAttributes(0, 0, 0, 0, 0, false, 0);
    Page[] pages = {page(0, 10, 100)};
    Check.equal(
        readRPC(client, 0, pages, 0, null, Check.arg(0), null, null, "one", err, attributes, null),
        100);
    checkContents(pages[0]);
    Check.that(err.fileptr != 0);
    Check.equal(attributes.filePtr, err.fileptr);
    Check.equal(attributes.filesize, PAGE);
    Check.equal(closeFile(client, err.fileptr, false), 0);

    Check.equal(
        readRPC(client, 0, pages, 0, null, "2049.16", null, null, "one", err, null, null), 0);
  }

  /** Arguments: the file ids of /d and of /d/one. */
  static void openByFid() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    byte[][] loopback = {{127, 0, 0, 1, 9}};
    InodeAttributes one = openFid(client, Check.arg(0), "one", null, null, err, null);
    Check.equal(one.filesize, PAGE);
    Check.equal(one.cid + "." + one.cinum + "." + one.uniq, Check.arg(1));
    Check.equal(read(client, one.filePtr, fullPages(0, 1)), ~PAGE);
    Check.equal(closeFile(client, one.filePtr, false), 0);

    InodeAttributes given =
        openFidWithParams(client, Check.arg(1), null, null, 1 << 20, 100, err, null);
    Check.equal(given.filesize, 100);
    Check.equal(closeFile(client, given.filePtr, false), 0);

    Object[][] refused = {
      {openFid(client, Check.arg(0), "none", null, null, err = new JNIErrorValue(), null), err,
        Check.ENOENT},
      {openFid(client, "2049.16", "one", null, null, err = new JNIErrorValue(), null), err,
        Check.EINVAL},
      {openFid(client, "", "one", null, null, err = new JNIErrorValue(), null), err, Check.EINVAL},
      {openFid(client, Check.arg(0), "one", loopback, new int[] {1}, err = new JNIErrorValue(),
          null), err, Check.EINVAL},
      {openFid(0, Check.arg(0), "one", null, null, err = new JNIErrorValue(), null), err,
        Check.EINVAL},
      {openFidWithParams(client, "x", null, null, 0, 0, err = new JNIErrorValue(), null), err,
        Check.EINVAL},
      {openFidWithParams(client, Check.arg(1), null, null, -1, 0, err = new JNIErrorValue(),
          null), err, Check.EINVAL},
    };
    for (Object[] each : refused) {
      Check.equal(each[0], null);
      Check.equal(((JNIErrorValue) each[1]).error, (int) each[2]);
    }
  }

  static void failedRead() {
    long client = client();
    long file = openFile(client, "/d/long");
    Check.equal(read(client, file, fullPages(0)), FAILED);
    Check.equal(closeFile(client, file, false), 0);
  }

  static void writes() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    long file = create(client, "/d/w", 0, 0644, 0, false, false, (short) 1, 0, false, err, null);
    Page[] pages = {page(0, 100, PAGE - 100), page(1, 0, PAGE), page(2, 0, 10)};
    for (Page each : pages) {
      for (int i = 0; i < each.validLen; ++i) {
        long offset = each.pageId * PAGE + each.validStart + i;
        each.bbuf.put(each.validStart + i, (byte) (offset % 251));
      }
    }
    Check.equal(writeRPC(client, file, pages, 0, true, null), 0);
    Check.equal(flushJniBuffers(client, file, 0), 0);
    Check.equal(adviseFile(client, file, 1, 0, 0, null), 0);
    Check.equal(closeFile(client, file, true), 0);
  }

  /**
   * Arguments: the fid of /d and that of /d/one. Reads that end early, a close and two opens by
   * fid at the DEBUG level; the test reads the lines.
   */
  static void tracedCalls() {
    long client = client();
    long file = openFile(client, "/d/long");
    JNIErrorValue err = new JNIErrorValue();
    KvStoreClient.setLogLevel("DEBUG");
    Check.equal(read(client, 4711, fullPages(0)), FAILED);
    Check.equal(read(client, file, new Page[] {null}), 0);
    Check.equal(closeFile(client, file, false), 0);
    InodeAttributes one = openFid(client, Check.arg(0), "one", null, null, err, null);
    InodeAttributes given =
        openFidWithParams(client, Check.arg(1), null, null, 1 << 20, 100, err, null);
    KvStoreClient.setLogLevel("ERROR");
    Check.equal(closeFile(client, one.filePtr, false), 0);
    Check.equal(closeFile(client, given.filePtr, false), 0);
  }

  /** Pages that do not lie within a direct buffer of a page are refused, and nothing is sent. */
  static void refusals() {
    long client = client();
    long file = openFile(client, "/d/long");
    Page[][] bad = {
      {new Page(0, 0, PAGE, ByteBuffer.allocate(PAGE))},
      {page(0, 100, PAGE)},
      {page(0, -1, 10)},
      {new Page(0, 0, 10, null)},
      {new Page(0, 0, 10, ByteBuffer.allocateDirect(5))},
      {page(0, 0, PAGE), new Page(1, 0, PAGE, ByteBuffer.allocate(PAGE))},
    };
    for (Page[] pages : bad) {
      Check.equal(read(client, file, pages), FAILED);
      Check.equal(writeRPC(client, file, pages, 0, false, null), -Check.EINVAL);
    }
    Check.equal(writeRPC(client, file, new Page[] {null}, 0, false, null), -Check.EINVAL);
    Check.equal(writeRPC(client, file, new Page[] {page(0, 0, PAGE), null}, 0, false, null),
        -Check.EINVAL);
    Check.equal(read(client, file, new Page[0]), 0);
    Check.equal(read(client, file, null), 0);
    Check.equal(writeRPC(client, file, new Page[0], 0, false, null), -Check.EINVAL);
    for (long handle : new long[] {0, 12345}) {
      Check.equal(read(handle, file, fullPages(0)), FAILED);
      Check.equal(read(client, handle == 0 ? 12345 : handle, fullPages(0)), FAILED);
      Check.equal(writeRPC(client, handle, fullPages(0), 0, false, null), -Check.EINVAL);
      Check.equal(flushJniBuffers(client, handle, 0), Check.EINVAL);
      Check.equal(adviseFile(client, handle, 0, 0, 0, null), Check.EINVAL);
    }
    Check.equal(closeFile(client, file, false), 0);
  }
}
