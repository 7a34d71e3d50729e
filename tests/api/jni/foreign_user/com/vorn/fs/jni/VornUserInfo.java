package com.vorn.fs.jni;

/** A user class of another version, without the impersonation message. */
public final class VornUserInfo {
  public String userName;
  public String fullUserName;
  private final boolean impersonated;
  private int uid = -1;
  private int[] gids;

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
}
