/*
 * Returns the version and `$Id` strings, joined at compile time from build macros and valid for
 * the whole run.
 */
#include "base/build_version.h"

namespace {

constexpr char vorn_build_version[] = VORN_BUILD_VERSION;
constexpr char vorn_build_version_id[] =
    "$Id: vorn-version: " VORN_BUILD_VERSION " " VORN_BUILD_REVISION " $";

}  // namespace

const char* getVornBuildVersion() { return vorn_build_version; }

const char* getVornBuildVersionId() { return vorn_build_version_id; }
