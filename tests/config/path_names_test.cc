/*
 * Checks how file names are reduced to paths, how slashes are folded, and where a settings file is
 * looked for without VORN_HOME.
 */
#include "config/path_names.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/install_paths.h"

namespace vorn::fs {
namespace {

TEST(PathNames, ParsePathDropsSchemeAndAuthority) {
  // A leading slash makes the whole name a path, even with "://" inside. The scheme matches in
  // either case, and one with a host but no path yields nothing.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/x://y", "/x://y"},
      {"rel/x", "rel/x"},
      {"VORNFS://host:7222/x/y", "/x/y"},
      {"vornfs:///x", "/x"},
      {"vornfs:x/y", "x/y"},
      {"vornfs://host", std::nullopt},
      {"other://host/x", std::nullopt},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(parsePath(name), path) << name;
}

TEST(PathNames, NormalizeFoldsSlashes) {
  EXPECT_EQ(*normalize("//a//b/"), "/a/b");
  EXPECT_EQ(*normalize("a/./b//"), "a/./b");
  EXPECT_EQ(*normalize("///"), "/");
  EXPECT_EQ(normalize("").status(), EINVAL);
}

TEST(PathNames, InstalledFilesLieBelowOptVornByDefault) {
  unsetenv("VORN_HOME");
  // The double slash stays: this path is not normalized.
  EXPECT_EQ(GetClusterConfFile(), "/opt/vorn//conf/vorn-clusters.conf");
}

}  // namespace
}  // namespace vorn::fs
