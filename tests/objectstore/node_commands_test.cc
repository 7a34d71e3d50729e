/*
 * Checks which CLDB node a command is sent to and when the sender moves on to another. Run()
 * issues one fixed command through the client's NodeCommands, which remembers the node that last
 * took one, and Sent() reads the addresses tried from the request log. Faults on kCommandCall make
 * a set number of attempts fail. The order from Nodes() is the yardstick for the expected
 * addresses.
 */
#include "objectstore/node_commands.h"

#include <gmock/gmock.h>

#include "cldb/cldb_nodes.h"
#include "objectstore_fixture.h"
#include "proto/clustermetrics.pb.h"
#include "proto/common.pb.h"
#include "security/identity.h"

namespace vorn::test {
namespace {

using fs::clustermetrics::ExecuteCommandResponse;
using testing::ElementsAreArray;

const standin::Match kCommandCall = {fs::HoststatsProgramId,
                                     fs::clustermetrics::ExecuteCommandProc};

class NodeCommandsTest : public ObjectStoreTest {
 protected:
  NodeCommandsTest() : ObjectStoreTest(/*cldbs=*/3) {}

  fs::NodeCommands& commands() { return fs::NodeCommands::Of(client()); }

  // Gives the status in the reply: 0 once a node took the command, -1 when every attempt failed.
  int Run() {
    ExecuteCommandResponse reply;
    commands().executeCommand(fs::clustermetrics::VOLUME_REMOVE, "-name v -force true -json",
                              &reply);
    return reply.status();
  }

  // The CLDB nodes in the order in which the client lists them.
  std::vector<std::string> Nodes() {
    std::vector<std::string> addresses;
    for (const auto& node : cluster_.cldb().nodes().List()) addresses.push_back(node.addresses[0]);
    return addresses;
  }

  // The address that each command went to, in order.
  std::vector<std::string> Sent() {
    std::vector<std::string> addresses;
    for (const auto& request : log().Requests(kCommandCall)) {
      addresses.push_back(request.endpoint.address);
    }
    return addresses;
  }
};

TEST_F(NodeCommandsTest, TriesEveryNodeAndTheFirstAgain) {
  // Four faults cover three nodes and the second try of the first; with three, that last try would
  // succeed.
  faults().Add(kCommandCall, standin::Fault().Answer(EIO), 4);
  EXPECT_EQ(Run(), -1);
  const auto nodes = Nodes();
  EXPECT_THAT(Sent(), ElementsAreArray({nodes[0], nodes[1], nodes[2], nodes[0]}));
}

TEST_F(NodeCommandsTest, TheNodeThatTookACommandIsTriedFirstNext) {
  faults().Add(kCommandCall, standin::Fault().Answer(EIO), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Run(), 0);
  const auto nodes = Nodes();
  EXPECT_THAT(Sent(), ElementsAreArray({nodes[0], nodes[1], nodes[1]}));
  EXPECT_EQ(commands().current_node(), 1u);

  // A node that is down counts as a failure too.
  commands_.node(1).Stop();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(commands().current_node(), 2u);
}

TEST_F(NodeCommandsTest, AfterTheListShrinksTheNextCommandGoesToARemainingNode) {
  // Two failures move the current node to index 2, which no longer exists once the list holds one
  // entry.
  faults().Add(kCommandCall, standin::Fault().Answer(EIO), 2);
  EXPECT_EQ(Run(), 0);  // Taken by the third node.
  ASSERT_EQ(commands().current_node(), 2u);

  fs::CldbNodeList one;
  one.entries.push_back({.ips = {fs::IpAddr::FromNumeric(Nodes()[1])}, .port = 7222});
  commands().updateCldbHoststatsInfo(one);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Sent().back(), Nodes()[1]);
}

TEST_F(NodeCommandsTest, KeepsTheFirstFiftyNodes) {
  fs::CldbNodeList many;
  for (int i = 0; i < 60; ++i) {
    // Cycles through the three real addresses, so 60 entries need no further nodes.
    many.entries.push_back({.ips = {fs::IpAddr::FromNumeric(Nodes()[i % 3])}});
  }
  commands().updateCldbHoststatsInfo(many);
  faults().Add(kCommandCall, standin::Fault().Answer(EIO), 100);
  EXPECT_EQ(Run(), -1);
  // Fifty kept entries and the first one again.
  EXPECT_EQ(Sent().size(), 51u);
}

TEST_F(NodeCommandsTest, NothingIsSentWithoutCredentials) {
  // Connects under the normal identity before the user is switched.
  client();
  // A user whose groups nobody can tell.
  fs::Identity::SetCurrent(fs::Identity({.uid = 987654}));
  EXPECT_EQ(Run(), EINVAL);
  // Puts the default identity back, so that later tests in this process do not run as the unknown
  // user.
  fs::Identity::SetCurrent(fs::Identity());
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace vorn::test
