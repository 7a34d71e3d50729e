package com.vorn.fs.jni;

/** Where the server found the gateways that a lookup gave. */
public final class GatewaySource {
  public int source;

  public GatewaySource() {}
}
