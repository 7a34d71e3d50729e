#include "walk_test.h"

#include "proto/fileserver.pb.h"

namespace vorn::test {

std::vector<std::string> WalkTest::TakeWalks() {
  std::vector<std::string> walks;
  for (const auto& request : log().Messages<fs::PathWalkPlusRequest>(Walks())) {
    walks.push_back(fs::Join(request.components(), "/"));
  }
  log().Clear();
  return walks;
}

standin::Match WalkTest::Walks() { return standin::FileCall(fs::PathWalkPlusProc); }

}  // namespace vorn::test
