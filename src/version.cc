// Lets `strings libVornClient.so` tell which release a deployed file is.
[[gnu::used]] static const char kRelease[] = "@(#)libVornClient " VORN_VERSION;
