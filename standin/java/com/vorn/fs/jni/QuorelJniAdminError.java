package com.vorn.fs.jni;

/** Where the administration calls that give bytes leave their code when they give none. */
public final class QuorelJniAdminError {
  public int error;
}
