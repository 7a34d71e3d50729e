/*
 * Passes settings to the configuration as pairs of strings and checks the result code, the exact
 * text on standard error, the fields that change and the printed listing. Most of the rules sit in
 * one table of cases, each run on a configuration of its own. Other tests cover values derived
 * from a setting, copying, first use from several threads at once, and the tag that marks a live
 * object.
 */
#include "streams/core/quorel_config.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/stream_capture.h"

namespace vorn::fs {
namespace {

// One call of the setter with its expected errno, 0 for success. The line is compared whole, with
// its newline.
struct SetCase {
  const char* key;
  const char* value;
  int result;
  const char* line;  // On standard error; empty for none.
};

TEST(QuorelConfig, TheSetterParsesEachKeyByItsRule) {
  // Limits are tried on both sides, as with 29999 and 30000. 2147483648 is INT32_MAX + 1. The two
  // oversized buffer.memory values get different messages: 9223372036854775808, INT64_MAX + 1, has
  // as many digits as the largest valid value and is reported as negative, while the one with 20
  // digits is reported as not a long. Some refusals, such as -1, 10k and yes, print nothing.
  // Booleans may be in upper case, but the words for auto.offset.reset may not.
  const SetCase cases[] = {
      {"streams.rpc.timeout.ms", "29999", EINVAL,
       "QuorelConfig::SetConfigParam param streams.rpc.timeout.ms, invalid value 29999, must be "
       "atleast 30000\n"},
      {"streams.rpc.timeout.ms", "30000", 0, ""},
      {"message.max.bytes", "1000000000", 0, ""},
      {"message.max.bytes", "1000000001", EINVAL,
       "QuorelConfig::SetConfigParam param message.max.bytes, invalid value 1000000001, must be "
       "atmost 1000000000\n"},
      {"max.poll.records", "2147483648", EINVAL,
       "QuorelConfig::GetInt32 2147483648 cannot be an int\n"},
      {"max.poll.records", "12345678901", EINVAL,
       "QuorelConfig::GetInt32 12345678901 cannot be an int\n"},
      {"max.poll.records", "-1", EINVAL, ""},
      {"buffer.memory", "9223372036854775808", EINVAL,
       "QuorelConfig::GetInt64 value 9223372036854775808, negative value not allowed\n"},
      {"buffer.memory", "12345678901234567890", EINVAL,
       "QuorelConfig::GetInt64 12345678901234567890 cannot be a long\n"},
      {"buffer.memory", "10k", EINVAL, ""},
      {"buffer.memory", "9223372036854775807", 0, ""},
      {"enable.auto.commit", "TRUE", 0, ""},
      {"enable.auto.commit", "yes", EINVAL, ""},
      {"auto.offset.reset", "Latest", EINVAL,
       "QuorelConfig::SetAutoOffsetReset Latest is invalid (latest/earliest/none)\n"},
      {"auto.offset.reset", "earliest", 0, ""},
      {"enable.idempotence", "true", EINVAL,
       "QuorelConfig invalid param_name enable.idempotence (value true)\n"},
      {"fetch.max.wait.ms", "5", EINVAL,
       "QuorelConfig invalid param_name fetch.max.wait.ms (value 5)\n"},
      {"group.id", "", EINVAL,
       "QuorelConfig::SetConfigParam param group.id, value  cannot be empty string\n"},
      {nullptr, "x", EINVAL, "QuorelConfig::SetConfigParam param (null), value x cannot be NULL\n"},
  };
  for (const SetCase& c : cases) {
    // A new object for each case, so a value accepted earlier cannot affect a later one.
    QuorelConfig config;
    Status result;
    // Captured returns the text written during the call, so the status has to leave the lambda
    // through a captured variable.
    const std::string line =
        test::Captured(stderr, [&] { result = config.SetConfigParam(c.key, c.value); });
    // The last case has a null key, which must not be streamed as a C string.
    EXPECT_EQ(result.code(), c.result) << (c.key ? c.key : "null") << " " << c.value;
    EXPECT_EQ(line, c.line) << (c.key ? c.key : "null") << " " << c.value;
  }
}

TEST(QuorelConfig, SettingsLandInTheirFieldsAndDerivedOnesFollow) {
  QuorelConfig config;
  ASSERT_TRUE(config.SetConfigParam("metadata.max.age.ms", "50000").ok());
  // The refresh interval is a tenth of the maximum age but not less than 10000: 50000 / 10 would
  // be 5000 and is raised, while 200000 / 10 = 20000 stands.
  EXPECT_EQ(config.metadatarefreshinterval, 10000);
  ASSERT_TRUE(config.SetConfigParam("metadata.max.age.ms", "200000").ok());
  EXPECT_EQ(config.metadatarefreshinterval, 20000);
  // The hash has a definite value even before a client.id is set, and setting one computes it
  // anew.
  EXPECT_EQ(config.clientidhash, 0xe7444d37242fd8e3u);
  ASSERT_TRUE(config.SetConfigParam("client.id", "abc").ok());
  EXPECT_EQ(config.clientidhash, 0x46bb8ac465726123u);
  ASSERT_TRUE(config.SetConfigParam("enable.auto.commit", "FALSE").ok());
  EXPECT_FALSE(config.autocommitenabled);
  ASSERT_TRUE(config.SetConfigParam("streams.rpc.timeout.ms", "30000").ok());
  EXPECT_EQ(config.rpctimeout, 30000);
  EXPECT_FALSE(config.SetConfigParam("streams.rpc.timeout.ms", "100").ok());
  EXPECT_EQ(config.rpctimeout, 30000) << "a refusal keeps the setting";

  // The copy must carry the derived values along with the settings they came from, since nothing
  // is set on it that would compute them again.
  const QuorelConfig copy(config);
  EXPECT_EQ(copy.magic(), QuorelMagic::kConfig);
  EXPECT_EQ(copy.clientid, "abc");
  EXPECT_EQ(copy.clientidhash, 0x46bb8ac465726123u);
  EXPECT_EQ(copy.metadatarefreshinterval, 20000);
  EXPECT_FALSE(copy.autocommitenabled);
}

// Each test runs in a process of its own, so these are the first reads of the settings' names:
// the thread sanitizer sees any of them that is not ordered before the others.
TEST(QuorelConfig, ThreadsSettingAtFirstUseDoNotRace) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      QuorelConfig config;
      // Each thread sets its own object, so the only state they can share is what the setter uses
      // to look up names. The two keys take a string and a number, and 7 is valid for both.
      EXPECT_EQ(config.SetConfigParam(t % 2 == 0 ? "group.id" : "fetch.min.bytes", "7").code(), 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(QuorelConfig, PrintsTheSixteenKeyedSettings) {
  QuorelConfig config;
  // Longer than the listing shows: of the 200 characters only the first 127 are printed, as the
  // expected text below has it.
  ASSERT_TRUE(config.SetConfigParam("group.id", std::string(200, 'g').c_str()).ok());
  const std::string printed = test::Captured(stdout, [&] { config.Print(); });
  // The order of the lines is part of the check. String settings that were not given print as
  // (null), and max.poll.records has no line although the setter knows it.
  EXPECT_EQ(printed,
            "***** Printing StreamsConfiguration *****\n"
            "client.id: \t(null)\n"
            "streams.rpc.timeout.ms: \t300000\n"
            "fs.vorn.hardmount: \ttrue\n"
            "streams.parallel.flushers.per.partition: \ttrue\n"
            "buffer.memory: \t33554432\n"
            "streams.buffer.max.time.ms: \t3000\n"
            "metadata.max.age.ms: \t300000\n"
            "streams.producer.default.stream: \t(null)\n"
            "message.max.bytes: \t1048576\n"
            "group.id: \t" +
                std::string(127, 'g') +
                "\n"
                "enable.auto.commit: \ttrue\n"
                "auto.commit.interval.ms: \t1000\n"
                "max.partition.fetch.bytes: \t1048576\n"
                "fetch.min.bytes: \t1\n"
                "auto.offset.reset: \tlatest\n"
                "streams.consumer.default.stream: \t(null)\n"
                "***** Done printing StreamsConfiguration *****\n");
}

TEST(QuorelConfig, ADestroyedConfigurationLosesItsTag) {
  // The bytes belong to the test and not to the object, so they can still be looked at after the
  // destructor has run. The alignment is needed for the placement new below.
  alignas(QuorelConfig) unsigned char storage[sizeof(QuorelConfig)];
  auto* config = new (storage) QuorelConfig();
  EXPECT_TRUE(QuorelMagic::Is(config, QuorelMagic::kConfig));
  // Called by hand, because an object made by placement new in a local array must not be deleted.
  config->~QuorelConfig();
  EXPECT_FALSE(QuorelMagic::Is(storage, QuorelMagic::kConfig));
}

}  // namespace
}  // namespace vorn::fs
