// A tour of the Java natives: write a file, look at it, read it back and remove it.
//
//   java -cp <the Java classes> -Djava.library.path=<the library's folder> Files.java

import com.vorn.fs.jni.InodeAttributes;
import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.JNIFileStatus;
import com.vorn.fs.jni.Page;
import com.vorn.fs.jni.VorClientInitParams;
import com.vorn.fs.jni.VornClient;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;

public final class Files {
  private static final byte[] TEXT =
      "Hello from the Vorn client, in Java.\n".getBytes(StandardCharsets.UTF_8);
  private static final int PAGE = 8192;

  private static void check(boolean ok, String what, JNIErrorValue err) {
    if (ok) return;
    System.err.println(what + " failed with error " + (err != null ? err.error : -1));
    System.exit(1);
  }

  /** The first cluster that VORN_HOME names. */
  private static String cluster() throws Exception {
    Path conf = Path.of(System.getenv("VORN_HOME"), "conf", "vorn-clusters.conf");
    return java.nio.file.Files.readAllLines(conf).get(0).split("\\s+")[0];
  }

  public static void main(String[] args) throws Exception {
    JNIErrorValue err = new JNIErrorValue();
    String name = cluster();
    long client = VornClient.OpenClient2(
        name, null, null, null, null, false, new VorClientInitParams(), null, null, false, err);
    check(client != 0, "connect", err);
    System.out.println("connected to " + name);

    // The tour ends by removing this directory, so it must be its own.
    String directory = "/vorn-java-tour";
    String path = directory + "/hello.txt";

    long file = VornClient.create(
        client, path, 0, 0644, 0, false, false, (short) 1, 0, true, err, null);
    check(file != 0, "create", err);
    ByteBuffer buffer = ByteBuffer.allocateDirect(PAGE);
    buffer.put(TEXT);
    Page[] pages = {new Page(0, 0, TEXT.length, buffer)};
    check(VornClient.writeRPC(client, file, pages, 0, true, null) == 0, "write", null);
    // Writes are buffered: only the close tells that they have all been stored.
    check(VornClient.closeFile(client, file, true) == 0, "close", null);
    System.out.println("wrote " + TEXT.length + " bytes to " + path);

    JNIFileStatus status = VornClient.getattr(client, path, true, null, err, null);
    check(status != null, "getattr", err);
    System.out.printf("%s: %d bytes, mode %o, owner %s%n", status.path, status.length,
        status.mode & 07777, status.owner);

    InodeAttributes opened = VornClient.open(client, path, 0, err, null);
    check(opened != null, "open", err);
    Page[] back = {new Page(0, 0, PAGE, ByteBuffer.allocateDirect(PAGE))};
    int read = VornClient.readRPC(
        client, opened.filePtr, back, 0, null, null, null, null, null, null, null, null);
    // At the end of the file the count comes as its bitwise complement.
    check(read != Integer.MAX_VALUE && ~read == TEXT.length, "read", null);
    byte[] text = new byte[TEXT.length];
    back[0].bbuf.get(0, text);
    check(java.util.Arrays.equals(text, TEXT), "comparing what was read", null);
    check(VornClient.closeFile(client, opened.filePtr, false) == 0, "close", null);
    System.out.print("read back the same: " + new String(text, StandardCharsets.UTF_8));

    check(VornClient.remove(client, directory, true, 0, err, null) == 0, "remove", err);
    System.out.println("removed " + directory);
    VornClient.CloseClient(client);
  }
}
