package com.vorn.fs.jni;

/**
 * The settings of the process, read by its first open. Each field has the meaning and the default
 * of the native setting of the same name; 0 leaves most of them at the native default.
 */
public final class VorClientInitParams {
  public String allTrace;
  public boolean aggregateWrites = true;
  public int dbPutBufSize;
  public int dbPutThresholdMB;
  public int dbPutThresholdSec;
  public int dbTableSchemaTTLMillis = 10000;
  public int dbTabletMapTTLMillis = 3600000;
  public int dbTableCacheMaxLruSizeMB = 128;
  public int dbTableCacheMaxSizeMB = 150;
  public boolean disableLocalIO;
  public int rpcServerSelectFuncType;
  public int memPoolSize = 2560;
  public int numWriters;
  public int tabletLruLimitKB;
  public boolean readBuffering = true;
  public boolean hardMount = true;
  public boolean setSeperateAuditPath;
  public int rpcTimeoutSec;
  public int connectTimeout;
  public boolean useSingleYfsPort;
  public int slowOpsThreshold;
  public int spoofedGid;
  public String spoofedGroup = "root";
  public int spoofedUid;
  public String spoofedUser = "root";
  public int blQueueSizeMB;
  public int blFlags;
  public int numThreadPoolThreads = 10;
  public int maxThreadPoolQueueSize = 10000;
  public int maxThreadPoolBatchSize = 128;
  public int highPriThreadPoolThreads = 2;
  public int dbAsyncWorkThreads = 2;
  public boolean idleFlusherEnabled = true;
  public int idleFlusherTimeout = 3;
  public boolean resolveUserAtServer;
  public boolean flushUnaligned;
  public boolean bindRetries;
  public int uidCacheTimeoutSeconds = 1800;
  public boolean flushInline;
  public boolean disableDirentCache;
  public int ticketRefreshInterval = 30;
  public boolean shuffleCldbBindings = true;
  public boolean disableRdmaTransport = true;
  public int bindingInactiveThreshold;
  public int highMemoryThresholdPercentageToDie;
  public String ssoTokenPath;
  public boolean asyncSubscriptionCallbackEnabled;
  public int scanPrefetchBytes;
}
