#include "file/inode/inode_test.h"

#include "proto/common.pb.h"

namespace vorn::test {

// The path must exist, as neither result is checked.
fs::InodeRef InodeTest::Open(std::string_view path) {
  fs::InodeRef inode = *inodes().CreateOrUpdate(*files().Find(path), files().Attributes(path));
  inode->set_name(path);
  return inode;
}

}  // namespace vorn::test
