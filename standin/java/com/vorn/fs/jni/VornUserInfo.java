package com.vorn.fs.jni;

/**
 * The user for whom a native acts. An impersonated user is named by the caller, who may hold what
 * an earlier call found out: the ids and the impersonation message. Otherwise the native acts as
 * the process's user.
 */
public final class VornUserInfo {
  public String userName;
  public String fullUserName;
  private final boolean impersonated;
  private int uid = -1;
  private int[] gids;
  private byte[] impersonationMsg;

  public VornUserInfo(String userName, boolean impersonated) {
    this.userName = userName;
    this.fullUserName = userName;
    this.impersonated = impersonated;
  }

  public boolean IsImpersonatedUser() {
    return impersonated;
  }

  public int GetUserID() {
    return uid;
  }

  public void SetUserID(int uid) {
    this.uid = uid;
  }

  public int[] GetGroupIDList() {
    return gids;
  }

  public void SetGroupIDList(int[] gids) {
    this.gids = gids;
  }

  public byte[] GetEncryptedImpersonationMsg() {
    return impersonationMsg;
  }

  public void SetEncryptedImpersonationMsg(byte[] message) {
    this.impersonationMsg = message;
  }
}
