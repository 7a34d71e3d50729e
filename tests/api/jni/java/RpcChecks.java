import static com.vorn.fs.jni.RpcNative.*;

import com.vorn.fs.jni.RpcRequest;
import com.vorn.security.JNISecurity;
import com.vorn.security.VornSecurityAuthException;
import com.vorn.security.VornSecurityException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.Arrays;
import java.util.HexFormat;

final class RpcChecks {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final int PROGRAM = 667;
  private static final int SERVER_KEY = JNISecurity.SERVER_KEY;

  private RpcChecks() {}

  /** What the server saw of the last call. */
  private static volatile RpcRequest lastCall;
  private static volatile byte[] lastTicket = {};

  /**
   * Echoes procedure 1 at once and procedure 2 in the background, answers procedure 4 with nothing,
   * and rejects the others.
   */
  private static void serve(int instance) {
    for (RpcRequest call = new RpcRequest(); ; call = new RpcRequest()) {
      byte[] body = waitForRequest(call, instance);
      if (body == null) return;
      lastTicket = getTicketFromContext(call.binding);
      lastCall = call;
      byte[] reply = Arrays.copyOf(body, body.length + 1);
      reply[body.length] = (byte) (call.programId == PROGRAM ? call.serverIdx : -1);
      if (call.procedureId == 1) {
        sendReply(call.binding, call.context, reply);
      } else if (call.procedureId == 2) {
        sendReplyAsync(call.binding, call.context, reply, false);
      } else if (call.procedureId == 4) {
        sendReply(call.binding, call.context, new byte[0]);
      } else {
        rejectCall(call.binding, call.context);
      }
    }
  }

  /** Native memory, through the VM's own unsupported door, which javac does not see. */
  private static long unsafe(String method, Class<?>[] types, Object... arguments)
      throws Exception {
    Class<?> type = Class.forName("sun.misc.Unsafe");
    java.lang.reflect.Field field = type.getDeclaredField("theUnsafe");
    field.setAccessible(true);
    Object result = type.getMethod(method, types).invoke(field.get(null), arguments);
    return result instanceof Long ? (Long) result : 0;
  }

  private static long allocate(long size) throws Exception {
    long block = unsafe("allocateMemory", new Class<?>[] {long.class}, size);
    unsafe("setMemory", new Class<?>[] {long.class, long.class, byte.class}, block, size, (byte) 0);
    return block;
  }

  private static long longAt(long address) throws Exception {
    return unsafe("getLong", new Class<?>[] {long.class}, address);
  }

  private static final int REPLIES_IN_USE = 41736;
  private static final int REPLIES_FREE = 41744;
  private static final int REPLY_RECORD_SIZE = 41752;

  static void serving() throws Exception {
    long stats = allocate(65536);
    int port = startServers(stats);
    long binding = createBindingFor(LOOPBACK, port, "c", SERVER_KEY);
    callsReachTheServer(binding, port);
    otherWaysReachTheSameServer(port);
    replyRecordsAreFreed(stats);
  }

  /** Three servers on three ports, and a thread that serves the second. Returns its port. */
  private static int startServers(long stats) throws Exception {
    JNISecurity.SetClusterOption("c", "secure", "false");
    int first = init(0, "c");
    Check.that(first > 0);
    Check.equal(initAndExport(0, "c", new int[] {PROGRAM + 1}), first);
    initializeRpcGuts(stats);
    int port = initServer(1, 0, "c");
    Check.equal(registerProgramId(PROGRAM, 1), 0);
    int peers = 64 * getIPStatSize();
    int third = initAndExportServer("checks", 2, 0, "c", new int[] {PROGRAM + 2}, allocate(peers), peers);
    Check.that(third > 0 && third != port && third != first);
    Thread server = new Thread(() -> serve(1));
    server.setDaemon(true);
    server.start();
    return port;
  }

  private static void callsReachTheServer(long binding, int port) throws Exception {
    for (int round = 0; round < 100; ++round) {
      byte[] request = {(byte) round, 7};
      byte[] reply = sendRequest(binding, PROGRAM, 1 + round % 2, request);
      Check.equal(reply, new byte[] {(byte) round, 7, 1});
    }
    RpcRequest call = lastCall;
    Check.equal(call.peerIp, LOOPBACK);
    Check.equal(call.programId, PROGRAM);
    Check.equal(call.procedureId, 2);
    Check.that(call.seqNum > 0);
    // A cluster without security trusts every caller, and has no credentials to show.
    Check.that(call.allowsImpersonation && !call.isCrossClusterCall && call.credsArray == null);
    Check.equal(lastTicket, null);

    Check.equal(sendRequest(binding, PROGRAM, 3, new byte[1]), null);
    Check.equal(sendRequest(binding, PROGRAM, 4, new byte[1]), null);
    Check.equal(closeBinding(binding), 0);
    Check.equal(sendRequest(binding, PROGRAM, 1, new byte[0]), new byte[] {1});
    Check.equal(getIpPortFromBinding(binding), 0x7f000001L << 32 | port);
  }

  private static void otherWaysReachTheSameServer(int port) throws Exception {
    long[] others = {
      createBindingFor2(LOOPBACK, port, "c", SERVER_KEY, 0),
      createBindingOnServerFor(LOOPBACK, port, "c", SERVER_KEY, 1),
      createBindingForIps2(new byte[][] {LOOPBACK}, port, "c", SERVER_KEY, 0),
      createBindingForIpsWithSrcPort(new byte[][] {LOOPBACK}, port, 0, "c", SERVER_KEY),
      createBindingForIpsWithSrcPort2(new byte[][] {LOOPBACK}, port, 0, "c", SERVER_KEY, 0),
    };
    for (long other : others) {
      Check.that(other != 0);
      doNotTimeout(other);
      setAllowImpersonation(other);
      Check.equal(sendRequest(other, PROGRAM, 1, new byte[] {9}), new byte[] {9, 1});
    }
    long two = createBindingForIps(new byte[][] {{127, 0, 0, 2}, LOOPBACK}, port, "c", SERVER_KEY);
    Check.equal(getIpPortFromBinding(two), 0x7f000001L << 32 | port);
  }

  /** Every reply record goes back to the free list once its reply has left; a shrink frees them. */
  private static void replyRecordsAreFreed(long stats) throws Exception {
    for (long waited = 0; ; waited += 10) {
      Check.equal(copyRpcSlabInfo(), stats);
      if (longAt(stats + REPLIES_IN_USE) == 0) break;
      Check.that(waited < 10_000);
      Thread.sleep(10);
    }
    Check.that(longAt(stats + REPLIES_FREE) > 0 && longAt(stats + REPLY_RECORD_SIZE) > 0);
    shrinkSlabs();
    copyRpcSlabInfo();
    Check.equal(longAt(stats + REPLIES_FREE), 0);
  }

  static void refusals() throws Exception {
    Check.equal(initServer(4, 0, "c"), -Check.EINVAL);
    Check.equal(createBindingFor(LOOPBACK, 1, "c", SERVER_KEY), 0);
    Check.that(init(0, null) > 0);

    Check.equal(createBindingFor(null, 1, "c", SERVER_KEY), 0);
    Check.equal(createBindingFor(LOOPBACK, 1, "c", 9), 0);
    Check.equal(createBindingForIps(new byte[][] {LOOPBACK, {}}, 1, "c", SERVER_KEY), 0);
    Check.equal(sendRequest(0, PROGRAM, 1, null), null);
    Check.equal(waitForRequest(new Object(), 0), null);
    Check.equal(waitForRequest(new RpcRequest(), 3), null);
    Check.equal(sendReplyAsync(0, 0, null, false), Check.EINVAL);
    Check.equal(registerProgramId(PROGRAM, 2), Check.EINVAL);
    Check.equal(copyRpcSlabInfo(), 0);
    Check.equal(getIPStatSize(), 36);

    // Null and zero arguments.
    Check.equal(createBindingForIps(null, 1, "c", SERVER_KEY), 0);
    Check.equal(createBindingForIps(new byte[][] {null}, 1, "c", SERVER_KEY), 0);
    Check.equal(createBindingForIps2(new byte[][] {}, 1, "c", SERVER_KEY, 0), 0);
    Check.equal(waitForRequest(null, 0), null);
    Check.equal(getIpPortFromBinding(0), 0);
    Check.equal(getTicketFromContext(0), null);
    Check.equal(closeBinding(0), Check.EINVAL);
    Check.equal(rejectCall(0, 0), Check.EINVAL);
    doNotTimeout(0);
    setAllowImpersonation(0);
    sendReply(0, 0, null);
    initializeRpcGuts(0);
    Check.equal(copyRpcSlabInfo(), 0);
    Check.equal(initAndExport(0, null, null), init(0, null));
  }

  static void withoutTicket() {
    JNISecurity.SetClusterOption(Check.CLUSTER, "secure", "true");
    Check.that(init(0, Check.CLUSTER) > 0);
    long cldb = createBindingFor(LOOPBACK, Integer.parseInt(Check.arg(0)), Check.CLUSTER, SERVER_KEY);

    String message =
        Check.thrown(VornSecurityException.class, () -> sendRequest(cldb, 2345, 5, new byte[1]));
    Check.that(message.contains("to communicate with 127.0.0.1:" + Check.arg(0) + "."));
  }

  /** A call on a secure cluster from this process to a program that it serves from Java. */
  static void secureServing() throws Exception {
    JNISecurity.SetClusterOption(Check.CLUSTER, "secure", "true");
    int port = init(0, Check.CLUSTER);
    Check.equal(registerProgramId(PROGRAM, 0), 0);
    Thread server = new Thread(() -> serve(0));
    server.setDaemon(true);
    server.start();

    long binding = createBindingFor(LOOPBACK, port, Check.CLUSTER, SERVER_KEY);
    Check.equal(sendRequest(binding, PROGRAM, 1, new byte[] {5}), new byte[] {5, 0});
    RpcRequest call = lastCall;
    // The process reaches its own server without a socket, so no ticket travels.
    Check.that(call.isLocal && call.allowsImpersonation && !call.isCrossClusterCall);
    Check.that(call.credsArray == null && lastTicket == null);
  }

  /** The procedure that ends {@link #servingAPeer}. */
  private static final int STOP = 9;

  private static volatile boolean stopped = false;

  /**
   * Answers every call with what the call showed of its caller: a message of the flags (field 1:
   * 1 allowsImpersonation, 2 isCrossClusterCall, 4 isLocal), peerIp (2), peerPort (3), programId
   * (4), procedureId (5), credsArray (6), the ticket of the caller's binding (7) and the body (8).
   */
  private static void describeCalls(int instance) {
    for (RpcRequest call = new RpcRequest(); ; call = new RpcRequest()) {
      byte[] body = waitForRequest(call, instance);
      if (body == null) return;
      if (call.procedureId == STOP) {
        sendReply(call.binding, call.context, body);
        stopped = true;
        return;
      }
      int flags =
          (call.allowsImpersonation ? 1 : 0)
              | (call.isCrossClusterCall ? 2 : 0)
              | (call.isLocal ? 4 : 0);
      Wire.Builder seen = new Wire.Builder().varint(1, flags);
      if (call.peerIp != null) seen.bytes(2, call.peerIp);
      seen.varint(3, call.peerPort).varint(4, call.programId).varint(5, call.procedureId);
      if (call.credsArray != null) seen.bytes(6, call.credsArray);
      byte[] ticket = getTicketFromContext(call.binding);
      if (ticket != null) seen.bytes(7, ticket);
      Check.equal(sendReplyAsync(call.binding, call.context, seen.bytes(8, body).build(), false), 0);
    }
  }

  /**
   * Serves a program on a secure cluster to callers in another process until one calls {@link
   * #STOP}. Arguments: the file to write the port to, and the server key in hex.
   */
  static void servingAPeer() throws Exception {
    JNISecurity.SetClusterOption(Check.CLUSTER, "secure", "true");
    Check.equal(JNISecurity.SetKeyInternal(SERVER_KEY, HexFormat.of().parseHex(Check.arg(1))), 0);
    int port = init(0, Check.CLUSTER);
    Check.that(port > 0);
    Check.equal(registerProgramId(PROGRAM, 0), 0);
    Thread server = new Thread(() -> describeCalls(0));
    server.setDaemon(true);
    server.start();

    // Whole or not at all, for the caller that waits for it.
    Path file = Path.of(Check.arg(0));
    Path written = Path.of(Check.arg(0) + ".new");
    Files.write(written, Integer.toString(port).getBytes(StandardCharsets.US_ASCII));
    Files.move(written, file, StandardCopyOption.ATOMIC_MOVE);
    server.join(60_000);
    Check.that(stopped);
  }

  /**
   * A call to a node whose answer to the user's ticket is arg(1): "refused" throws, and "no key"
   * (the node lacks the ticket's server key) gives null.
   */
  static void refusedTicket() throws Exception {
    JNISecurity.SetClusterOption(Check.CLUSTER, "secure", "true");
    Check.that(init(0, Check.CLUSTER) > 0);
    String peer = "127.0.0.1:" + Check.arg(0);
    long cldb = createBindingFor(LOOPBACK, Integer.parseInt(Check.arg(0)), Check.CLUSTER, SERVER_KEY);

    if (Check.arg(1).equals("no key")) {
      Check.equal(sendRequest(cldb, 2345, 5, new byte[1]), null);
      return;
    }
    String message =
        Check.thrown(VornSecurityAuthException.class, () -> sendRequest(cldb, 2345, 5, new byte[1]));
    Check.equal(
        message,
        "Unable to communicate with " + peer + ". Retry after obtaining a new ticket using vornlogin");
  }

  static void serverKey() {
    JNISecurity.SetClusterOption(Check.CLUSTER, "secure", "true");
    Check.that(init(0, Check.CLUSTER) > 0);
    long cldb = createBindingFor(LOOPBACK, Integer.parseInt(Check.arg(0)), Check.CLUSTER, JNISecurity.CLDB_KEY);

    Check.thrown(
        IllegalArgumentException.class,
        () -> JNISecurity.PopulateServerKeyAndTicket(new long[1], Check.CLUSTER));
    Check.equal(JNISecurity.PopulateServerKeyAndTicket(new long[] {cldb}, Check.CLUSTER), 0);
    Check.equal(JNISecurity.GetKeyInternal(SERVER_KEY, null).length, 32);
  }
}
