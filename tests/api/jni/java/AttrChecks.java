import static com.vorn.fs.jni.VornClient.*;

import com.vorn.fs.jni.JNIErrorValue;
import com.vorn.fs.jni.JNIFileStatus;
import com.vorn.fs.jni.VornUserInfo;

final class AttrChecks {
  private static final int SET_MODE = 0x10;
  private static final int SET_UID = 0x1;
  private static final int PATH_IS_FID = 0x400;

  private AttrChecks() {}

  private static long client() {
    return ClientChecks.open(Check.CLUSTER, new JNIErrorValue());
  }

  static void getattr() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    JNIFileStatus file = com.vorn.fs.jni.VornClient.getattr(client, "/g/f", false, null, err, null);
    Check.equal(file.length, 11);
    Check.that(file.isFile && !file.isDir && !file.isTable);
    Check.equal(file.mode & 07777, 0640);
    Check.equal(file.blockSize, 1 << 20);
    Check.equal(file.owner, "vorn-ann");
    Check.equal(file.group, "vorn-staff");
    Check.equal(file.path, "/g/f");
    Check.equal(file.statusString, "kept");
    Check.equal(file.typeName, "FTRegular");
    Check.equal(file.subTypeName, "FSTInval");
    Check.equal(file.linkTarget, null);
    Check.equal(file.cid + "." + file.cinum + "." + file.uniq, Check.arg(0));
    Check.equal(file.linkCount, 1);
    Check.that(file.modificationTime > 0 && file.parentCid == file.cid);

    JNIFileStatus link = com.vorn.fs.jni.VornClient.getattr(client, "/g/l", true, "mine", err, null);
    Check.equal(link.typeName, "FTSymLink");
    Check.equal(link.linkTarget, "f");
    Check.equal(link.statusString, "mine");
    Check.equal(link.path, "/vorn/" + Check.CLUSTER + "/g/l");

    JNIFileStatus directory = com.vorn.fs.jni.VornClient.getattr(client, "/g", false, "", err, null);
    Check.that(directory.isDir && !directory.isFile);
    Check.equal(directory.typeName, "FTDirectory");

    err = new JNIErrorValue();
    Check.equal(com.vorn.fs.jni.VornClient.getattr(client, "/g/none", false, null, err, null), null);
    Check.equal(err.error, Check.ENOENT);
  }

  /** Arguments: the id of /g/all, its block count, and the id of the volume link /g/w. */
  static void allValues() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    JNIFileStatus f = com.vorn.fs.jni.VornClient.getattr(client, "/g/all", false, "mine", err, null);
    String[] fid = Check.arg(0).split("\\.");
    Check.equal(new Object[] {f.length, f.isDir, f.isTable, f.isFile, f.replication, f.blockSize,
        f.modificationTime, f.accessTime, f.mode, f.owner, f.group, f.statusString, f.linkTarget,
        f.path, f.compressed, f.compressionName, f.attr36, f.cid, f.cinum, f.uniq, f.volumeName,
        f.volumeCid, f.volumeCinum, f.volumeUniq, f.volLinkType, f.wireSecurity, f.attr33,
        f.linkCount, f.typeName, f.subTypeName, f.parentCid, f.parentCinum, f.parentUniq,
        f.deviceMajor, f.deviceMinor, f.blocks, f.changeTime, f.reserved, f.diskFlush},
        new Object[] {11L, false, false, true, 2, 1L << 21, 2000002L, 1000001L, (short) 0641,
        "vorn-ann", "vorn-staff", "mine", null, "/g/all", true, "lz4", true,
        Integer.parseInt(fid[0]), Integer.parseInt(fid[1]), Integer.parseInt(fid[2]), null, 0, 0,
        0, 0, false, true, 3, "FTRegular", "FSTInval", 9001, 9002, 9003, 17, 18,
        Long.parseLong(Check.arg(1)), 3000003L, 0L, false});

    JNIFileStatus flags = com.vorn.fs.jni.VornClient.getattr(client, "/g/flags", false, null, err,
        null);
    Check.equal(new boolean[] {flags.compressed, flags.attr36, flags.wireSecurity, flags.attr33,
        flags.diskFlush}, new boolean[] {false, false, true, false, true});

    JNIFileStatus volume = com.vorn.fs.jni.VornClient.getattr(client, "/g/w", false, null, err,
        null);
    String[] link = Check.arg(2).split("\\.");
    Check.equal(new Object[] {volume.volumeName, volume.volumeCid, volume.volumeCinum,
        volume.volumeUniq, volume.volLinkType, volume.isDir},
        new Object[] {"vdata", Integer.parseInt(link[0]), Integer.parseInt(link[1]),
        Integer.parseInt(link[2]), 1, true});
    Check.equal(err.error, 0);
  }

  static void setattr() {
    long client = client();
    JNIErrorValue err = new JNIErrorValue();
    Check.equal(set(client, "/g/f", SET_MODE, null, 0600, err), 0);
    Check.equal(set(client, Check.arg(0), SET_MODE | PATH_IS_FID, null, 0604, err), 0);
    Check.equal(set(client, "12.34", SET_MODE | PATH_IS_FID, null, 0604, err), Check.EINVAL);
    Check.equal(set(client, "/g/f", SET_MODE, null, -1, err), Check.EINVAL);
    Check.equal(set(client, "/g/f", SET_UID, null, -1, err), Check.EINVAL);
    Check.equal(set(client, "/g/f", SET_UID, "nobody-knows-me", -1, err), Check.EINVAL);
    Check.equal(set(client, "/g/none", SET_MODE, null, 0600, err), Check.ENOENT);
  }

  private static int set(long client, String path, int mask, String owner, int mode,
      JNIErrorValue err) {
    return com.vorn.fs.jni.VornClient.setattr(
        client, path, mask, owner, null, 0, 0, mode, (short) 0, false, null, 0, false, false, false,
        err, null);
  }

  /** The ids that GetUserInfo finds travel with the requests made for the user. */
  static void impersonation() {
    long client = client();
    VornUserInfo ann = new VornUserInfo("vorn-ann", true);
    Check.equal(GetUserInfo(client, ann), 0);
    Check.equal(ann.GetUserID(), 54001);
    Check.equal(ann.GetGroupIDList(), new int[] {70, 71});
    JNIErrorValue err = new JNIErrorValue();
    long file = create(client, "/ann/f", 0, 0644, 0, false, false, (short) 1, 0, false, err, ann);
    Check.that(file != 0);
    Check.equal(closeFile(client, file, true), 0);
    Check.equal(GetUserInfo(client, null), Check.EINVAL);
    Check.equal(GetUserInfo(0, ann), Check.EINVAL);
  }
}
