import com.vorn.fs.jni.Page;
import com.vorn.fs.jni.VornClient;
import java.nio.ByteBuffer;

final class PageChecks {
  private static final int SIZE = 8192;

  private PageChecks() {}

  static Page allocated(boolean shared, boolean readAhead, boolean fromShared) {
    Page page = new Page(0, 0, SIZE, null);
    Check.equal(page.allocateByteBuf(SIZE, shared, readAhead), fromShared);
    Check.that(page.bbuf.isDirect());
    Check.equal(page.bbuf.capacity(), SIZE);
    return page;
  }

  static void pages() {
    // The shared pool starts empty: only pages given back to it are there.
    Page first = allocated(true, false, false);
    ByteBuffer buffer = first.bbuf;
    Check.equal(first.allocateByteBuf(SIZE, true, false), false);
    Check.that(first.bbuf == buffer);

    Page small = new Page(1, 0, 100, null);
    Check.equal(small.allocateByteBuf(100, false, false), false);
    Check.equal(small.bbuf.capacity(), 100);
    for (int size : new int[] {SIZE + 1, -1}) {
      Page refused = new Page(2, 0, 0, null);
      Check.equal(refused.allocateByteBuf(size, true, false), false);
      Check.equal(refused.bbuf, null);
    }

    // A read-ahead page given back to the shared pool raises the quota, and is handed out again.
    int quota = VornClient.getNumAvailRAPages();
    buffer.put(100, (byte) 0x5a);
    Check.equal(Page.releaseMemory(buffer, true, true), 0);
    Check.equal(VornClient.getNumAvailRAPages(), quota + 1);
    Page again = allocated(true, true, true);
    Check.equal(again.bbuf.get(100), (byte) 0x5a);
    Check.equal(VornClient.getNumAvailRAPages(), quota);

    // With the quota spent read-ahead takes a private page; the shared one stays for others.
    Check.equal(Page.releaseMemory(again.bbuf, true, false), 0);
    Page ahead = allocated(true, true, false);
    Page plain = allocated(true, false, true);
    Check.equal(Page.releaseMemory(ahead.bbuf, false, true), 0);
    Check.equal(Page.releaseMemory(plain.bbuf, true, false), 0);

    // Memory that is not a page of the library, or no longer, is let be.
    Check.equal(Page.releaseMemory(null, true, true), 0);
    Check.equal(Page.releaseMemory(ByteBuffer.allocateDirect(SIZE), false, false), 0);
    Check.equal(Page.releaseMemory(ByteBuffer.allocate(SIZE), false, false), 0);
    Check.equal(Page.releaseMemory(small.bbuf, false, false), 0);
    Check.equal(Page.releaseMemory(small.bbuf, false, false), 0);
    Check.equal(VornClient.getNumAvailRAPages(), quota);
    allocated(true, true, false);
    allocated(true, false, true);
    allocated(true, false, false);

    first.decompress();
  }
}
