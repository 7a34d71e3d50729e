import static com.vorn.security.JNISecurity.*;

import com.vorn.security.JNISecurity.MutableErr;
import com.vorn.security.UnixUserGroupHelper;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.function.Function;

final class SecurityChecks {
  private static final byte[] TEXT = "ten bytes!".getBytes();
  private static final long IN_AN_HOUR = System.currentTimeMillis() / 1000 + 3600;
  private static final MutableErr UNUSED = new MutableErr();

  private SecurityChecks() {}

  private static int errorOf(Function<MutableErr, byte[]> call) {
    MutableErr err = new MutableErr();
    Check.equal(call.apply(err), null);
    return err.GetValue();
  }

  private static byte[] newKey() {
    byte[] key = new byte[32];
    GenerateRandomBlock(key);
    Check.that(!Arrays.equals(key, new byte[32]));
    return key;
  }

  private static byte[] issue(byte[][] ips, MutableErr err) {
    return GenerateTicketAndKeyInternal(
        SERVER_KEY, "ann", 1000, new int[] {100}, null, IN_AN_HOUR, 7200, true, false, false, false,
        ips, null, null, false, 0, err);
  }

  /** The sealed ticket, which is the first field of the message and shorter than 16 KiB. */
  private static byte[] sealedPartOf(byte[] ticketAndKey) {
    boolean twoLengthBytes = ticketAndKey[1] < 0;
    int length = (ticketAndKey[1] & 0x7f) | (twoLengthBytes ? ticketAndKey[2] << 7 : 0);
    int start = twoLengthBytes ? 3 : 2;
    return Arrays.copyOfRange(ticketAndKey, start, start + length);
  }

  static void ciphers() throws Exception {
    byte[] key = newKey();
    byte[] sealed = Encrypt(key, TEXT, UNUSED);
    Check.equal(sealed.length, GetEncryptedSize(TEXT.length));
    Check.equal(Decrypt(key, sealed, UNUSED), TEXT);
    Check.equal(GetHash(0, TEXT), MessageDigest.getInstance("SHA-256").digest(TEXT));
    Check.equal(DecodeDataFromKeyFile(EncodeDataForWritingToKeyFile(TEXT, UNUSED), UNUSED), TEXT);

    Check.equal(errorOf(err -> Decrypt(newKey(), sealed, err)), Check.EIO);
    Check.equal(errorOf(err -> Decrypt(key, TEXT, err)), Check.EINVAL);
    Check.equal(errorOf(err -> Encrypt(TEXT, TEXT, err)), Check.EINVAL);
    Check.equal(errorOf(err -> Encrypt(null, null, err)), Check.EINVAL);
    Check.equal(errorOf(err -> DecodeDataFromKeyFile(TEXT, err)), Check.EINVAL);
    Check.equal(Encrypt(null, TEXT, null), null);
    GenerateRandomBlock(null);
  }

  static void withoutOpenSsl() {
    Check.equal(errorOf(err -> Encrypt(new byte[32], TEXT, err)), Check.EIO);
    Check.equal(SetKeyInternal(SERVER_KEY, new byte[32]), 0);
    Check.equal(errorOf(err -> issue(null, err)), Check.EIO);
    Check.thrown(SecurityException.class, () -> GenerateRandomBlock(new byte[32]));
  }

  static void tickets() {
    Check.equal(errorOf(err -> GetKeyInternal(4, err)), Check.EINVAL);
    Check.equal(errorOf(err -> GetKeyInternal(SERVER_KEY, err)), Check.ENOENT);
    Check.equal(errorOf(err -> issue(null, err)), Check.ENOENT);
    byte[] key = newKey();
    Check.equal(SetKeyInternal(SERVER_KEY, key), 0);
    Check.equal(GetKeyInternal(SERVER_KEY, UNUSED), key);

    byte[] bound = sealedPartOf(issue(new byte[][] {{10, 0, 0, 1}}, UNUSED));
    Check.that(DecryptTicketInternal2(bound, UNUSED, 0x0a000001) != null);
    Check.equal(errorOf(err -> DecryptTicketInternal2(bound, err, 0x0a000002)), Check.EINVAL);
    Check.equal(errorOf(err -> issue(new byte[][] {{10, 0, 0}}, err)), Check.EINVAL);

    byte[] ticket = issue(null, UNUSED);
    byte[] renewed = RenewTicketAndKeyInternal(SERVER_KEY, ticket, new int[] {7}, IN_AN_HOUR, UNUSED);
    Check.equal(SetTicketAndKeyInternal(SERVER_KEY, "c", renewed), 0);
    Check.equal(GetTicketAndKeyForClusterInternal(SERVER_KEY, "c", UNUSED), renewed);
    Check.that(CloneAndGenerateTicket(SERVER_KEY, ticket, IN_AN_HOUR, 0, false, UNUSED) != null);
    Check.equal(errorOf(err -> CloneAndGenerateTicket(1, TEXT, 1, 0, false, err)), Check.EBADMSG);

    int[] ann = {1000};
    Check.thrown(
        IllegalArgumentException.class, () -> BlacklistAndCloseConnections(ann, new long[2], false));
    BlacklistAndCloseConnections(ann, new long[] {IN_AN_HOUR * 1000}, false);
    Check.equal(errorOf(err -> DecryptTicketInternal(sealedPartOf(ticket), err)), 128);
    RemoveFromBlacklist(ann);
    Check.that(DecryptTicketInternal(sealedPartOf(ticket), UNUSED) != null);
  }

  /** The natives that the other checks do not need, each for what it is there to give. */
  static void stores() throws Exception {
    Check.equal(Initialize(), 0);
    Check.that(GenerateRandomNumber() != GenerateRandomNumber());
    Check.equal(GetEncryptedSize(0), 0);
    Check.equal(GetDecryptedSize(GetEncryptedSize(10)), 10);
    Check.that(!IsHSMFeatureEnabled() && !DoesDareKeyExist());
    Check.equal(errorOf(err -> GetKeyFromHSMInternal(0, err)), Check.EINVAL);

    // A key file holds one encoded Key message: its field 1 is the key.
    byte[] key = newKey();
    byte[] message = new byte[34];
    message[0] = 0x0a;
    message[1] = 32;
    System.arraycopy(key, 0, message, 2, 32);
    java.nio.file.Path file = java.nio.file.Files.createTempFile("key", null);
    java.nio.file.Files.write(file, EncodeDataForWritingToKeyFile(message, UNUSED));
    Check.equal(SetKeyFileInternal(SERVER_KEY, file.toString()), 0);
    Check.equal(GetKeyInternal(SERVER_KEY, UNUSED), key);
    java.nio.file.Files.delete(file);
    Check.equal(SetKeyFileInternal(SERVER_KEY, file.toString()), Check.ENOENT);
    Check.equal(SetTicketAndKeyFileInternal(file.toString()), Check.ENOENT);

    // A ticket sealed with a key that the caller brings opens with the store's same key.
    byte[] other = newKey();
    byte[] ticket =
        GenerateTicketAndKeyUsingServerKeyInternal(
            SERVER_KEY, other, "ann", 1000, new int[] {100}, IN_AN_HOUR, 0, false, 0, UNUSED);
    Check.equal(errorOf(err -> DecryptTicketInternal(sealedPartOf(ticket), err)), Check.EIO);
    Check.equal(SetKeyInternal(SERVER_KEY, other), 0);
    Check.that(DecryptTicketInternal(sealedPartOf(ticket), UNUSED) != null);
    Check.equal(UseClusterTicketAsServerTicketInternal(), 0);
  }

  /** Null arguments: the holder gets a code, or the native throws what it documents. */
  static void nulls() {
    Check.equal(SetKeyFileInternal(SERVER_KEY, null), Check.EINVAL);
    Check.equal(SetTicketAndKeyFileInternal(null), Check.EINVAL);
    Check.equal(SetTicketAndKeyInternal(SERVER_KEY, null, null), Check.EBADMSG);
    Check.equal(GetHash(0, null), null);
    Check.equal(errorOf(err -> CloneAndGenerateTicket(SERVER_KEY, null, 1, 0, false, err)), Check.EBADMSG);
    Check.equal(errorOf(err -> RenewTicketAndKeyInternal(SERVER_KEY, null, null, 1, err)), Check.EBADMSG);
    Check.that(errorOf(err -> DecryptTicketInternal(null, err)) != 0);
    Check.that(errorOf(err -> GetTicketAndKeyForClusterInternal(SERVER_KEY, null, err)) != 0);
    Check.equal(errorOf(err -> EncodeDataForWritingToKeyFile(null, err)), Check.EINVAL);

    Object[][] thrown = {
      {(Check.Action) () -> IsSecurityEnabled(null), "JNISecurity_IsSecurityEnabled: NULL cluster name argument"},
      {(Check.Action) () -> SetClusterOption("c", null, "v"), "JNISecurity_SetClusterOption: NULL cluster name argument"},
      {(Check.Action) () -> PopulateServerKeyAndTicket(new long[] {1}, null), "JNISecurity_PopulateServerKeyAndTicket: NULL cluster name argument"},
      {(Check.Action) () -> PopulateServerKeyAndTicket(null, "c"), "JNISecurity_PopulateServerKeyAndTicket: No Bindings passed in argument"},
      {(Check.Action) () -> BlacklistAndCloseConnections(null, new long[1], false), "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted."},
      {(Check.Action) () -> BlacklistAndCloseConnections(new int[1], null, true), "JNISecurity_BlacklistAndCloseConnections: No blacklisting times specified."},
      {(Check.Action) () -> RemoveFromBlacklist(new int[0]), "JNISecurity_BlacklistAndCloseConnections: No user ids to be blacklisted."},
    };
    for (Object[] each : thrown) {
      Check.equal(Check.thrown(IllegalArgumentException.class, (Check.Action) each[0]), each[1]);
    }
  }

  static void options() {
    Check.equal(
        Check.thrown(IllegalArgumentException.class, () -> IsSecurityEnabled("c")),
        "JNISecurity_IsSecurityEnabled: called before Parsing Done");
    Check.that(!IsParsingDone());
    SetParsingDone();
    Check.that(IsParsingDone() && !IsReplayDetectionDisabled("c"));
    Check.equal(SetClusterOption("c", "cldbPrincipal", "cldb/\u00e4\ud83d\ude00"), 0);
    Check.equal(SetClusterOption("c", "secure", "maybe"), Check.EINVAL);

    Check.that(IsSecurityEnabled("c") && !IsKerberosEnabled("c"));
    Check.equal(GetCldbHttpsPort("c"), 7443);
    Check.equal(GetCldbPrincipal("c"), "cldb/\u00e4\ud83d\ude00");
    Check.equal(GetClusterOption("c", "unknown"), null);
    Check.equal(
        Check.thrown(IllegalArgumentException.class, () -> GetClusterOption("c", null)),
        "JNISecurity_GetClusterOption: NULL cluster name argument");
  }

  /** The path that the first argument names, or none for "none". */
  static void ticketFile() {
    Check.equal(GetUserTicketAndKeyFileLocation(), Check.arg(0).equals("none") ? null : Check.arg(0));
  }

  static void users() {
    Check.equal(UnixUserGroupHelper.getUserId("root"), 0);
    Check.equal(UnixUserGroupHelper.getGroups("root")[0], 0);
    Check.equal(UnixUserGroupHelper.getLoggedinUsername(), System.getProperty("user.name"));
    Check.equal(UnixUserGroupHelper.getUsername(0), "root");
    Check.equal(UnixUserGroupHelper.getGroupname(0), "root");
    Check.equal(UnixUserGroupHelper.getGroupId("root"), 0);
    // Setting the process's own user is always allowed.
    UnixUserGroupHelper.setUID(System.getProperty("user.name"));

    Check.equal(UnixUserGroupHelper.getUserId("vorn-ann"), 7001);
    Check.equal(UnixUserGroupHelper.getGroups("vorn-ann"), new int[] {70, 71});
    Check.equal(UnixUserGroupHelper.getGroupId("vorn-staff"), 7070);
    Check.equal(UnixUserGroupHelper.getUserId("vorn-lone"), 7003);
    Check.equal(UnixUserGroupHelper.getUsername(7002), "\ud83d\ude00\ufffd\ufffd\ufffd");

    Object[][] refusals = {
      {(Check.Action) () -> UnixUserGroupHelper.getUserId("vorn-nobody"), "Unknown username"},
      {(Check.Action) () -> UnixUserGroupHelper.setUID(null), "Missing username"},
      {(Check.Action) () -> UnixUserGroupHelper.setUID("vorn-nobody"), "Unknown username"},
      {(Check.Action) () -> UnixUserGroupHelper.getGroups(null), "Missing username"},
      {(Check.Action) () -> UnixUserGroupHelper.getUsername(7999), "Unknown uid"},
      // The CLDB knows this user's uid but none of its groups.
      {(Check.Action) () -> UnixUserGroupHelper.getGroups("vorn-lone"), "Unknown username given"},
      {(Check.Action) () -> UnixUserGroupHelper.getGroupId(null), "Missing group name"},
      {(Check.Action) () -> UnixUserGroupHelper.getGroupInfo("vorn-staff"), "Unknown groupname"},
      {(Check.Action) () -> UnixUserGroupHelper.getGroupname(7999), "Unknown gid"},
    };
    for (Object[] refusal : refusals) {
      Check.equal(Check.thrown(SecurityException.class, (Check.Action) refusal[0]), refusal[1]);
    }
  }
}
