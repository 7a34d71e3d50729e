package com.vorn.security;

/** The caller has no ticket for the peer. */
public class VornSecurityException extends Exception {
  private static final long serialVersionUID = 1;

  public VornSecurityException(String message) {
    super(message);
  }
}
