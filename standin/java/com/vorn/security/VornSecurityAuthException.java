package com.vorn.security;

/** The peer refused the caller's ticket. */
public class VornSecurityAuthException extends Exception {
  private static final long serialVersionUID = 1;

  public VornSecurityAuthException(String message) {
    super(message);
  }
}
