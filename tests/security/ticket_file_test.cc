/*
 * Writes ticket and key files and checks what Security makes of them. Line builds a text line from
 * a cluster name and an encoded ticket, Write stores it with a controlled modification time, and
 * UidFor looks the cluster up and returns the uid that marks which ticket was found. Looking up a
 * ticket is what makes the watched file be read, so tests write first and look up afterwards. The
 * last tests cover the encoding of such lines.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/default_key_file_key.h"
#include "base/strings.h"
#include "proto/security.pb.h"
#include "security/crypto/base64.h"
#include "security/encryption.h"
#include "security/key_file_codec.h"
#include "security/sample_data.h"
#include "security/security.h"
#include "security/ticket_issuer.h"
#include "support/status_matchers.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace vorn::test {
namespace {

using namespace fs;

std::string Encoded(std::string_view bytes) { return *EncodeDataForWritingToKeyFile(bytes); }

std::string Line(const std::string& cluster, uint32_t uid, ServerKeyType type = ServerKey) {
  TicketAndKey ticket;
  EXPECT_OK(
      GenerateTicketAndKeyUsingServerKey(type, kKey, {.uid = uid, .expiry_time = 1}, &ticket));
  return cluster + " " + Encoded(ticket.SerializeAsString()) + "\n";
}

// Points the ticket location at a file in a fresh directory before any lookup. The uid in a ticket
// serves as its label throughout.
class TicketFileTest : public testing::Test {
 protected:
  TicketFileTest() { setenv("VORN_TICKETFILE_LOCATION", path_.c_str(), 1); }

  // Every version is written within the same second.
  void Write(const std::string& content) {
    dir_.Write("tickets", content);
    // The versions differ in nanoseconds alone, so a comparison of whole seconds would miss a
    // change.
    const timespec times[] = {{5000, 0}, {5000, ++version_}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  // The uid of the cluster's ticket, or the negated failure.
  int UidFor(std::string_view cluster, ServerKeyType type = ServerKey) {
    // Failures are negated so that one integer can carry either a uid or an error code.
    TicketAndKey ticket;
    const Status status = security_.GetTicketAndKeyForCluster(type, cluster, &ticket);
    return status.ok() ? static_cast<int>(ticket.usercreds().uid()) : -status.code();
  }

  // Must stay ahead of path_, which is built from it.
  TempDir dir_;
  const std::string path_ = dir_.Path("tickets");
  int version_ = 0;
  // The instance belongs to the process and keeps its tickets, so tests that expect ENOENT or an
  // exact list need a process that has loaded no others.
  Security& security_ = Security::GetSecurityInstance();
};

TEST_F(TicketFileTest, LookupFollowsTheFileAsItAppearsChangesAndGoes) {
  EXPECT_EQ(UidFor("a"), -ENOENT);
  EXPECT_EQ(security_.ticket_file().GetTicketUpdatedTime(), -1);

  Write(Line("a", 11) + Line("b", 12));
  EXPECT_EQ(UidFor("a"), 11);
  EXPECT_EQ(security_.ticket_file().GetTicketUpdatedTime(), 5000);
  // The lookup above has read this version, so nothing is pending until the next Write.
  EXPECT_FALSE(security_.ticket_file().IsTicketFileUpdated());

  Write(Line("a", 21) + Line("c", 22));
  EXPECT_TRUE(security_.ticket_file().IsTicketFileUpdated());
  EXPECT_EQ(UidFor("a"), 21);
  // The new file has no line for b, yet its ticket remains: loading adds and replaces but does not
  // remove.
  EXPECT_EQ(UidFor("b"), 12);

  unlink(path_.c_str());
  // A vanished file likewise leaves the tickets already loaded in place.
  EXPECT_EQ(UidFor("a"), 21);
  EXPECT_EQ(UidFor("d"), -ENOENT);
  EXPECT_EQ(UidFor("a", ServerKeyTypeMax), -EINVAL);
}

TEST_F(TicketFileTest, UnchangedFileIsNotReadAgain) {
  Write(Line("a", 11));
  ASSERT_EQ(UidFor("a"), 11);
  TicketAndKey stored;
  stored.mutable_usercreds()->set_uid(99);
  // Plants a ticket that differs from the file. Reading the file again, even for the lookup of a
  // missing cluster, would bring back uid 11.
  ASSERT_OK(security_.tickets().SetTicketAndKey(ServerKey, "a", stored));
  EXPECT_EQ(UidFor("missing"), -ENOENT);
  EXPECT_EQ(UidFor("a"), 99);
}

TEST_F(TicketFileTest, LinesAreFiledByClusterAndKeyType) {
  // The cluster name is followed by a tab as well as a space. The line loses its newline below, so
  // that the file ends in the middle of a line, with extra words after the ticket.
  const std::string last = Line("c\t", 15, ClusterKey);
  Write("# comment\n\n \t# another\n" + Line("a", 11) + Line("a", 12, CldbKey) +
        Line(" b", 13, YfsUtilKey) + Line("a", 14) + last.substr(0, last.size() - 1) +
        " more words");
  // Of two lines with the same cluster and key type the later wins, so 14 replaces 11, while the
  // line with CldbKey is kept apart.
  EXPECT_EQ(UidFor("a"), 14);
  EXPECT_EQ(UidFor("a", CldbKey), 12);
  // The line was made with YfsUtilKey, yet its ticket is found under ServerKey.
  EXPECT_EQ(UidFor("b"), 13);
  EXPECT_EQ(UidFor("c"), -ENOENT);
  // From here on tickets made with ClusterKey answer for ServerKey too, which is what lets c be
  // found.
  security_.tickets().UseClusterTicketAsServerTicket();
  EXPECT_EQ(UidFor("c"), 15);

  std::vector<std::string> newest_first;
  std::string cluster;
  TicketAndKey ticket;
  // The index runs from 0 until the first failure, which marks the end of the list.
  while (security_.GetTicketAndKeyEntry(ServerKey, newest_first.size(), &cluster, &ticket).ok()) {
    newest_first.push_back(cluster);
  }
  // Replacing a ticket keeps its place: a was filed before b and written again after it, and still
  // comes last.
  EXPECT_THAT(newest_first, testing::ElementsAre("c", "b", "a"));
}

TEST_F(TicketFileTest, BadLineEndsTheLoadAndEarlierLinesStay) {
  // The rows fail at successive stages: no value at all, 24 bytes that are too short to be sealed,
  // 48 bytes that do not authenticate, contents that open but are no complete ticket, and contents
  // one byte above 65536.
  const std::pair<std::string, int> cases[] = {{"", EINVAL},
                                               {std::string(32, 'A'), EBADF},
                                               {std::string(64, 'A'), EBADF},
                                               {Encoded("\xff"), EBADF},
                                               {Encoded("\x20\x01"), EBADF},  // No sealed ticket.
                                               {Encoded(SomeBytes(65537)), E2BIG}};
  int uid = 0;
  for (const auto& [value, code] : cases) {
    const std::string path =
        dir_.Write("other", Line("a", ++uid) + "bad " + value + "\n" + Line("z", 1));
    EXPECT_EQ(security_.ticket_file().SetTicketAndKeyFile(path), code) << uid;
    EXPECT_EQ(UidFor("a"), uid);
  }
  EXPECT_EQ(UidFor("z"), -ENOENT);
  EXPECT_EQ(security_.AddNewVornServerTicketEntries(dir_.Path("missing")), ENOENT);
}

TEST_F(TicketFileTest, OnlyAnExplicitLoadChangesWhichFileIsWatched) {
  Write(Line("user", 1));
  // Adds the tickets of another file, but the location from the environment is still read for the
  // next lookup.
  ASSERT_OK(security_.AddNewVornServerTicketEntries(dir_.Write("server", Line("server", 2))));
  EXPECT_EQ(UidFor("server"), 2);
  EXPECT_EQ(UidFor("user"), 1);

  // This call does switch the watched file, so the line added to it afterwards is found without
  // another load.
  ASSERT_OK(security_.ticket_file().SetTicketAndKeyFile(dir_.Path("server")));
  dir_.Write("server", Line("server", 2) + Line("added", 3));
  EXPECT_EQ(UidFor("added"), 3);
}

TEST_F(TicketFileTest, MutatedFilesNeverYieldAnotherTicket) {
  const std::string good = Line("a", 11);
  std::minstd_rand random(1);
  Captured(stderr, [&] {
    for (int round = 0; round < 300; ++round) {
      // The length is given because the alphabet contains a zero byte, which would otherwise end
      // it.
      Write(Mutated(good, std::string_view("A/=# \t\n\xff\0", 9), random));
      // An edit may spoil the line or leave the ticket intact, and a ticket loaded earlier stays.
      // Hence 11 and not found are both right, and any other uid would mean altered contents were
      // accepted.
      EXPECT_THAT(UidFor("a"), testing::AnyOf(11, -ENOENT));
    }
  });
}

TEST_F(TicketFileTest, KeyFileGivesItsFirstKey) {
  // Encodes a key message the way a key file holds it, whatever the length of the key.
  const auto line = [](const std::string& bytes) {
    Key key;
    key.set_key(bytes);
    return Encoded(key.SerializeAsString()) + "\n";
  };
  KeyStore& keys = security_.keys();
  // A file with nothing but comments loads without error and still provides no key, so success
  // alone does not mean that one is present.
  const std::pair<std::string, int> without_a_key[] = {{"# nothing\n", 0},
                                                       {"damaged\n", EBADF},
                                                       {Encoded("\xff"), EBADF},
                                                       {line("short"), EINVAL},
                                                       {line(SomeBytes(300)), E2BIG}};
  for (const auto& [content, code] : without_a_key) {
    EXPECT_EQ(keys.SetKeyFile(CldbKey, dir_.Write("key", content)), code) << content;
    EXPECT_EQ(keys.GetKey(CldbKey).code(), ENOENT);
  }
  EXPECT_EQ(keys.SetKeyFile(CldbKey, dir_.Path("missing")), ENOENT);

  // Reading stops at the first key, so the damaged line after it does no harm.
  EXPECT_OK(keys.SetKeyFile(CldbKey, dir_.Write("key", "# comment\n" + line(kKey) + "damaged")));
  EXPECT_EQ(keys.GetKey(CldbKey).value_or("?"), kKey);
}

TEST(TicketFileLocation, HostsPathComesBeforeTheEnvironmentAndTheDefault) {
  // A long path shows that it is not cut short on the way through the buffer.
  const std::string long_path = "/" + std::string(900, 'p');
  CopyToBuffer(long_path, userTicketPath, sizeof(userTicketPath));
  setenv("VORN_TICKETFILE_LOCATION", "/from/environment", 1);
  const UserTicketFile& file = Security::GetSecurityInstance().ticket_file();
  EXPECT_EQ(file.GetUserTicketAndKeyFileLocation(), long_path);
  // An empty buffer means that the host set no path. The location is worked out on each call, so
  // the change takes effect at once.
  userTicketPath[0] = '\0';
  EXPECT_EQ(file.GetUserTicketAndKeyFileLocation(), "/from/environment");
  unsetenv("VORN_TICKETFILE_LOCATION");
  EXPECT_EQ(file.GetUserTicketAndKeyFileLocation(), "/tmp/vornticket_" + std::to_string(geteuid()));
}

TEST(KeyFileCodec, RoundTripsWithTheAnnouncedLengths) {
  // Sealing adds 32 bytes, so sizes 1 to 3 give 33, 34 and 35 and cover each remainder that Base64
  // pads differently.
  for (size_t size = 0; size <= 4; ++size) {
    const std::string text = Encoded(SomeBytes(size));
    EXPECT_EQ(text.size(), GetEncodedLengthForKeyFileData(size));
    EXPECT_EQ(GetDecodedLengthForKeyFileData(text), size);
    EXPECT_EQ(DecodeDataFromKeyFile(text).value_or("?"), SomeBytes(size));
  }
  EXPECT_EQ(DecodeDataFromKeyFile("=").code(), EINVAL);
}

TEST(KeyFileCodec, KeyIsTheSettingOrTheDefaultWrittenTwice) {
  const std::string by_default = Encoded("x");
  const std::string half = BytesOf(kDefaultKeyFileKey);
  // The 32-byte sealing key is the 16-byte default written twice.
  EXPECT_OK(DecryptToString(half + half, *decodeBase64(by_default)));

  const std::string own = SomeBytes(16);
  // The setting holds 16 bytes as 32 hexadecimal digits.
  setenv("VORN_KEY_FILE_KEY", ToHex(own).c_str(), 1);
  EXPECT_OK(DecryptToString(own + own, *decodeBase64(Encoded("x"))));
  // Text sealed under the default key no longer opens, so the setting replaces the default and is
  // not tried beside it.
  EXPECT_EQ(DecodeDataFromKeyFile(by_default).code(), EIO);

  // The length is right but g is no hexadecimal digit, and the call fails instead of falling back
  // to the default.
  setenv("VORN_KEY_FILE_KEY", std::string(32, 'g').c_str(), 1);
  EXPECT_EQ(EncodeDataForWritingToKeyFile("x").code(), EINVAL);
}

}  // namespace
}  // namespace vorn::test
