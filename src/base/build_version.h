#pragma once

#include "vorn/export.h"

extern "C" {

// "<four release numbers>.<build time as 14 digits>.GA".
VORN_EXPORT const char* getVornBuildVersion();

// "$Id: vorn-version: <version> <source revision> $".
VORN_EXPORT const char* getVornBuildVersionId();

}  // extern "C"
