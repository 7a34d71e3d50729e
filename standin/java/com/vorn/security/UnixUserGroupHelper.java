package com.vorn.security;

/**
 * Users and groups, from the system's database or else from the default cluster's CLDB. Whatever is
 * missing or unknown raises {@link SecurityException}.
 */
public final class UnixUserGroupHelper {
  static {
    System.loadLibrary("VornClient");
  }

  private UnixUserGroupHelper() {}

  public static native int getUserId(String userName);
  public static native int getGroupId(String groupName);
  public static native String getUsername(int uid);
  public static native String getGroupname(int gid);

  /** The user's groups, the primary one first. */
  public static native int[] getGroups(String userName);

  /** The names of a local group's members, or null if it has none. */
  public static native String[] getGroupInfo(String groupName);

  /** The name of the process's real user, or else its uid in decimal. */
  public static native String getLoggedinUsername();

  /** Makes the process run as that user. */
  public static native void setUID(String userName);
}
