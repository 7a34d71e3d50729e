/*
 * Tests the file in which a process records the CLDBs it could not reach, kept per user and with
 * room for eight clusters. The constructor writes a record for cluster c1, and the tests then
 * compare its bytes, rewrite it, damage it or put something else in its place. Reading goes
 * through a new UnreachableCldbs object in Recorded, so a count comes from the file itself. A file
 * that is rejected reads as zero addresses and not as an error.
 */
#include "cldb/unreachable_cldbs.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/byte_order.h"
#include "base/files.h"
#include "support/status_matchers.h"
#include "support/temp_dir.h"

namespace vorn::fs {
namespace {

constexpr size_t kSlot = 8;
// Host data begins 264 bytes into a cluster's slot, behind the cluster name that sits at its
// start.
constexpr size_t kHosts = kSlot + 264;

class UnreachableCldbsTest : public testing::Test {
 protected:
  // info_ is declared last but is already initialised when this body runs, so the file holds its
  // values.
  UnreachableCldbsTest() { EXPECT_OK(record_.PersistUnreachableCldbs(info_)); }

  size_t Recorded(const std::string& cluster = "c1") {
    return UnreachableCldbs(dir_.path(), cluster).GetUnreachableCldbs().NumAddrs();
  }

  test::TempDir dir_;
  const std::string name_ = "unreachableCldbs." + std::to_string(getuid());
  const UnreachableCldbs record_{dir_.path(), "c1"};
  CldbIpPortInfo info_ = {
      .hosts = {{{IpAddr::FromNumeric("10.1.2.3"), IpAddr::FromNumeric("fd00::7")}, 7222}},
      .numAdditionalIpPorts = 2};
};

TEST_F(UnreachableCldbsTest, HasTheDocumentedLayout) {
  // An 8-byte header and eight slots of 3472 bytes, which is 264 for the name part and 3208 for
  // the hosts: 8 + 8 * 3472 = 27784. Bytes not set below must be zero.
  std::string expected(27784, '\0');
  expected.replace(kSlot, 2, "c1");
  // The IPv4 address is stored as a little-endian number, the IPv6 address as its 16 bytes in
  // network order. Read as little-endian words, fd00::7 therefore starts with 0xfd and ends with
  // 0x07000000.
  const std::pair<size_t, uint32_t> words[] = {{0, 1},
                                               {kHosts, 0x0a010203},
                                               {kHosts + 16, 2},
                                               {kHosts + 24, 0xfd},
                                               {kHosts + 36, 0x07000000},
                                               {kHosts + 40, 30},
                                               {kHosts + 2800, 2},
                                               {kHosts + 3000, 7222},
                                               {kHosts + 3200, 1},
                                               {kHosts + 3204, 2}};
  for (const auto& [offset, word] : words) StoreLE<uint32_t>(&expected[offset], word);
  EXPECT_TRUE(dir_.Read(name_) == expected);
  EXPECT_EQ(std::filesystem::status(record_.path()).permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(record_.GetUnreachableCldbs().hosts.at(0).addrs, info_.hosts[0].addrs);
  EXPECT_EQ(record_.GetNumAdditionalIpPorts(), 2);
}

TEST_F(UnreachableCldbsTest, IsRewrittenForOtherAddressesButNotForOtherPorts) {
  info_.hosts[0].port = 1;
  // Returns Ok without writing, as the addresses are the same. The old port 7222 stays in the
  // file.
  ASSERT_OK(record_.PersistUnreachableCldbs(info_));
  EXPECT_EQ(record_.GetUnreachableCldbs().hosts.at(0).port, 7222);

  info_.hosts[0].addrs[0] = IpAddr::FromNumeric("10.9.9.9");
  ASSERT_OK(record_.PersistUnreachableCldbs(info_));
  EXPECT_EQ(record_.GetUnreachableCldbs().hosts.at(0).addrs, info_.hosts[0].addrs);

  // Host 0 keeps its 2 addresses and hosts 1 to 3 get 32 each, 98 in all. A fifth host would make
  // 130, more than the 100 that fit, so it is left out whole.
  info_.hosts.resize(4, {std::vector(32, IpAddr::FromNumeric("10.0.0.1")), 1});
  info_.hosts.push_back(info_.hosts.back());
  ASSERT_OK(record_.PersistUnreachableCldbs(info_));
  EXPECT_EQ(Recorded(), 2 + 3 * 32);
}

TEST_F(UnreachableCldbsTest, FurtherClustersOverwriteTheEightInTurn) {
  // c1 is already there, so c2 to c8 fill the eight slots. c9 then replaces c1 and c10 replaces
  // c2, which leaves c3 to c10.
  for (int i = 2; i <= 10; ++i) {
    ASSERT_OK(
        UnreachableCldbs(dir_.path(), "c" + std::to_string(i)).PersistUnreachableCldbs(info_));
  }
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(Recorded("c" + std::to_string(i)), i > 2 ? 2 : 0) << i;
}

TEST_F(UnreachableCldbsTest, ADamagedFileCountsAsAbsentAndIsReplaced) {
  const std::string good = dir_.Read(name_);
  // Values just outside what a reader accepts, such as 9 clusters, 101 addresses for a host, port
  // 65536 or 51 hosts, together with negative counts.
  const std::pair<size_t, int32_t> damages[] = {{0, 9},
                                                {0, -1},
                                                {4, 8},
                                                {kHosts + 16, 10},
                                                {kHosts + 2800, 101},
                                                {kHosts + 2800, -1},
                                                {kHosts + 3000, 65536},
                                                {kHosts + 3200, 51},
                                                {kHosts + 3200, -1},
                                                {kHosts + 3204, -1},
                                                {kHosts + 3204, 50}};
  for (const auto& [offset, word] : damages) {
    // Starts from the good bytes each time, so one wrong word alone must be enough to reject the
    // file.
    std::string bytes = good;
    StoreLE<uint32_t>(&bytes[offset], word);
    dir_.Write(name_, bytes);
    EXPECT_EQ(Recorded(), 0) << word << " at " << offset;
  }
  // A file that is one byte short is rejected as well, even though the missing byte lies in an
  // unused slot.
  dir_.Write(name_, good.substr(0, good.size() - 1));
  EXPECT_EQ(Recorded(), 0);
  ASSERT_OK(record_.PersistUnreachableCldbs(info_));
  EXPECT_TRUE(dir_.Read(name_) == good);
}

TEST_F(UnreachableCldbsTest, WhatSomeoneElsePlantedIsNeitherReadNorWrittenThrough) {
  const std::string good = dir_.Read(name_);
  // The good file moves aside and a link to it takes its place. Following the link would find a
  // valid record, so a count of 0 shows that it was not followed.
  std::filesystem::rename(record_.path(), dir_.Path("victim"));
  std::filesystem::create_symlink("victim", record_.path());
  EXPECT_EQ(Recorded(), 0);

  // Every name that the temporary file could get.
  for (int i = 0; i < 1000; ++i) {
    std::filesystem::create_symlink(
        "victim", record_.path() + "." + std::to_string(getpid()) + "." + std::to_string(i));
  }
  // Makes the new record differ from the one in victim, so that a write through any of the links
  // would show in the comparison below.
  info_.numAdditionalIpPorts = 3;
  EXPECT_THAT(record_.PersistUnreachableCldbs(info_), test::StatusIs(EEXIST));
  EXPECT_TRUE(dir_.Read("victim") == good);

  std::filesystem::remove(record_.path());
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
  // guard against it would hang here.
  ASSERT_EQ(mkfifo(record_.path().c_str(), 0600), 0);
  EXPECT_EQ(Recorded(), 0);
}

TEST_F(UnreachableCldbsTest, AFileOfAnotherOwnerIsIgnored) {
  // Expects an owner other than the one who wrote the file. The default owner still reads both
  // addresses.
  const UnreachableCldbs other_user(dir_.path(), "c1", geteuid() + 1);
  EXPECT_EQ(Recorded(), 2);
  EXPECT_EQ(other_user.GetUnreachableCldbs().NumAddrs(), 0);
}

}  // namespace
}  // namespace vorn::fs
