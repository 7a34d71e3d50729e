/*
 * Feeds option words for a cluster to the parser and reads them back through the typed getters and
 * the generic one. The first test shows what an object answers before and after parsing is
 * declared done, the second how repeated and invalid words affect the stored values.
 */
#include "security/cluster_options.h"

#include <gmock/gmock.h>

namespace vorn::fs {
namespace {

TEST(ClusterOptions, DefaultsApplyOnlyOnceParsingIsDone) {
  VornClusterOptions options;
  EXPECT_FALSE(options.IsSecurityEnabled("c"));
  EXPECT_EQ(options.GetCldbHttpsPort("c"), -1);
  EXPECT_EQ(options.GetCldbPrincipal("c").code(), EINVAL);

  // Until this call the getters gave false, -1 and EINVAL. Afterwards the defaults appear, while
  // an unknown option name still gives EINVAL.
  options.SetClusterConfParsingDone();
  EXPECT_TRUE(options.IsSecurityEnabled("c"));
  EXPECT_FALSE(options.IsUseKerberoseEnabled("c") || options.IsReplayDetectionDisabled("c"));
  EXPECT_EQ(options.GetCldbHttpsPort("c"), 7443);
  EXPECT_EQ(options.GetCldbPrincipal("c").value_or("?"), "");
  EXPECT_EQ(options.GetClusterOption("c", "colour").code(), EINVAL);
}

TEST(ClusterOptions, FirstValidValueStaysExceptForIpv6Support) {
  // The order of rows matters because one object takes them all. Repeating secure=false in
  // capitals is accepted, but secure=true then conflicts and is refused. An invalid word leaves
  // the option open, so kerberosEnable=True still succeeds after yes.
  const std::pair<const char*, int> words[] = {
      {"secure", EINVAL},         {"colour=red", EINVAL},          {"secure=false", 0},
      {"SECURE=FALSE", 0},        {"secure=true", EINVAL},         {"kerberosEnable=yes", EINVAL},
      {"kerberosEnable=True", 0}, {"cldbHttpsPort=65536", EINVAL}, {"cldbHttpsPort=-1", EINVAL},
      {"cldbHttpsPort=abc", 0},   {"cldbPrincipal=a=b", 0},        {"IPv6Support=false", 0},
      {"IPv6Support=true", 0},    {"IPv6Support=maybe", EINVAL}};
  VornClusterOptions options;
  for (const auto& [word, code] : words)
    EXPECT_EQ(options.ParseClusterOptions("c", word), code) << word;

  EXPECT_FALSE(options.IsSecurityEnabled("c"));
  // Cluster names are case-sensitive, unlike option names, so what was set for "c" does not reach
  // "C".
  EXPECT_TRUE(options.IsSecurityEnabled("C"));
  EXPECT_TRUE(options.IsUseKerberoseEnabled("c"));
  EXPECT_FALSE(options.IsReplayDetectionDisabled("c"));
  // The word cldbHttpsPort=abc was accepted and reads as 0, not as the default 7443.
  EXPECT_EQ(options.GetCldbHttpsPort("c"), 0);
  EXPECT_EQ(options.GetCldbPrincipal("c").value_or("?"), "a=b");
  EXPECT_EQ(options.GetClusterOption("c", "ipv6support").value_or("?"), "true");
}

}  // namespace
}  // namespace vorn::fs
