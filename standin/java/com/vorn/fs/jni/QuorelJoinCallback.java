package com.vorn.fs.jni;

/** The events of a consumer-group join, each a serialised JoinGroupInfo message. */
public interface QuorelJoinCallback {
  void onJoin(byte[] joinGroupInfo);

  void onRejoin(byte[] joinGroupInfo);
}
