#pragma once

/* Marks what a host program may call. Everything else in the library is hidden. */
#define VORN_EXPORT __attribute__((visibility("default")))
