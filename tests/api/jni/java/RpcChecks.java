import static com.vorn.fs.jni.RpcNative.*;

import com.vorn.fs.jni.RpcRequest;
import com.vorn.security.JNISecurity;
import com.vorn.security.VornSecurityException;
import java.util.Arrays;

final class RpcChecks {
  private static final byte[] LOOPBACK = {127, 0, 0, 1};
  private static final int PROGRAM = 667;
  private static final int SERVER_KEY = JNISecurity.SERVER_KEY;

  private RpcChecks() {}

  /** Echoes procedure 1 at once and procedure 2 in the background, and rejects the others. */
  private static void serve() {
    RpcRequest call = new RpcRequest();
    for (byte[] body; (body = waitForRequest(call, 1)) != null; ) {
      byte[] reply = Arrays.copyOf(body, body.length + 1);
      reply[body.length] = (byte) (call.programId == PROGRAM ? call.serverIdx : -1);
      if (call.procedureId == 1) {
        sendReply(call.binding, call.context, reply);
      } else if (call.procedureId == 2) {
        sendReplyAsync(call.binding, call.context, reply, false);
      } else {
        rejectCall(call.binding, call.context);
      }
    }
  }

  static void serving() throws Exception {
    JNISecurity.SetClusterOption("c", "secure", "false");
    Check.that(init(0, "c") > 0);
    int port = initServer(1, 0, "c");
    Check.equal(registerProgramId(PROGRAM, 1), 0);
    Thread server = new Thread(RpcChecks::serve);
    server.setDaemon(true);
    server.start();

    long binding = createBindingFor(LOOPBACK, port, "c", SERVER_KEY);
    for (int round = 0; round < 100; ++round) {
      byte[] request = {(byte) round, 7};
      byte[] reply = sendRequest(binding, PROGRAM, 1 + round % 2, request);
      Check.equal(reply, new byte[] {(byte) round, 7, 1});
    }
    Check.equal(sendRequest(binding, PROGRAM, 3, new byte[1]), null);
    Check.equal(closeBinding(binding), 0);
    Check.equal(sendRequest(binding, PROGRAM, 1, new byte[0]), new byte[] {1});
    Check.equal(getIpPortFromBinding(binding), 0x7f000001L << 32 | port);
    shrinkSlabs();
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
  }

  static void withoutTicket() {
    JNISecurity.SetClusterOption(Check.CLUSTER, "secure", "true");
    Check.that(init(0, Check.CLUSTER) > 0);
    long cldb = createBindingFor(LOOPBACK, Integer.parseInt(Check.arg(0)), Check.CLUSTER, SERVER_KEY);

    String message =
        Check.thrown(VornSecurityException.class, () -> sendRequest(cldb, 2345, 5, new byte[1]));
    Check.that(message.contains("to communicate with 127.0.0.1:" + Check.arg(0) + "."));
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
