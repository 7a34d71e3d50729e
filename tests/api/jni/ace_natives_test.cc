/*
 * Checks the Java natives that set, get and delete access control entries, which are kept as a
 * serialized FileACEs message in the "ace" attribute of a file. The fixture stores starting
 * entries, one Java run does all the calls, and the test then compares the stored attributes and
 * the replies that Java printed as hex.
 */
#include <sstream>
#include <utility>
#include <vector>

#include "api/jni/java_test.h"
#include "base/status_codes.h"
#include "proto/common.pb.h"
#include "proto/fileserver.pb.h"

namespace vorn::test {
namespace {

using Entries = std::vector<std::pair<int, std::string>>;

std::string Serialized(const Entries& entries) {
  fs::FileACEs aces;
  for (const auto& [type, expression] : entries) {
    fs::FileACE* ace = aces.add_aces();
    ace->set_accesstype(static_cast<fs::FSAccessType>(type));
    ace->set_boolexp(expression);
  }
  return aces.SerializeAsString();
}

Entries EntriesOf(const std::string& bytes) {
  fs::FileACEs aces;
  EXPECT_TRUE(aces.ParseFromString(bytes));
  Entries entries;
  for (const fs::FileACE& ace : aces.aces()) entries.emplace_back(ace.accesstype(), ace.boolexp());
  return entries;
}

// Turns each pair of digits into a byte, so "0a1f" gives 10 and 31. A last digit without a partner
// is ignored.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class AceNatives : public JavaTest {
 protected:
  AceNatives() {
    // Only /a/f and /a/h start with entries; the other files have none, so both merging and first
    // setting are covered.
    for (const char* name : {"/a/f", "/a/g", "/a/h", "/a/i", "/a/j"}) files().MakeFile(name);
    files().MakeSymlink("/a/l", "f");
    const std::string stored = Serialized({{fs::AceRead, "u:old"}, {fs::AceWrite, "u:oldw"}});
    files().SetXAttr("/a/f", "ace", stored);
    files().SetXAttr("/a/h", "ace", stored);
  }

  // at() throws when the attribute is absent, so a missing entry list fails the test and is not
  // mistaken for an empty one.
  Entries Stored(const std::string& path) { return EntriesOf(files().XAttrs(path).at("ace")); }

  standin::FileView& files() { return cluster_.files(); }
};

TEST_F(AceNatives, SetMergesByTypeGetGivesTheWholeReplyDelRemoves) {
  // Twelve readlinks are told to retry and the thirteenth is answered, which makes the 13 requests
  // counted below.
  cluster_.faults().Add(standin::FileCall(fs::ReadlinkProc),
                        standin::Fault().Answer(fs::kErrQuickRetry), 12);
  ASSERT_TRUE(RunJava("AceChecks.entries"));
  EXPECT_EQ(cluster_.log().Count(standin::FileCall(fs::ReadlinkProc)), 13u);

  // Only the read entry was replaced; the write entry from the fixture stays.
  const Entries merged = {{fs::AceRead, "u:new"}, {fs::AceWrite, "u:oldw"}};
  EXPECT_EQ(Stored("/a/f"), merged);
  EXPECT_EQ(Stored("/a/h"), (Entries{{fs::AceExecute, "x"}}));
  EXPECT_EQ(Stored("/a/i"), (Entries{{fs::AceRead, "second"}}));
  EXPECT_EQ(Stored("/a/j"), (Entries{{fs::AceWrite, "w"}}));
  EXPECT_FALSE(files().XAttrs("/a/g").contains("ace"));

  // getace gave the whole reply, status included, and of /a/g the entries in the stored order.
  std::istringstream lines(output_);
  std::map<std::string, fs::GetXAttrResponse> replies;
  for (std::string word; lines >> word;) {
    // The library's own output is mixed in, so words are skipped until the marker; a path and the
    // hex of the reply follow it.
    if (word != "ace-reply") continue;
    std::string path, hex;
    lines >> path >> hex;
    ASSERT_TRUE(replies[path].ParseFromString(FromHex(hex)));
  }
  // Must hold before the lookups below, because operator[] would quietly add an empty reply for a
  // path that was never printed.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies["/a/f"].has_status());
  EXPECT_EQ(EntriesOf(replies["/a/f"].value()), merged);
  EXPECT_EQ(EntriesOf(replies["/a/g"].value()), (Entries{{fs::AceRead, "r"}, {fs::AceWrite, "w"}}));
}

}  // namespace
}  // namespace vorn::test
