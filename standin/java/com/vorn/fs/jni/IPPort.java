package com.vorn.fs.jni;

/** A gateway: its addresses, 4 or 16 bytes each in network order, and its port. */
public final class IPPort {
  public byte[][] ips;
  public int port;

  public IPPort() {}
}
