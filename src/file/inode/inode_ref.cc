/*
 * Both handles hand their share back to the inode's own table, which does the counting.
 */
#include "file/inode/inode_ref.h"

#include "file/inode/inode_tab.h"

namespace vorn::fs {

InodePin::~InodePin() {
  if (inode_ != nullptr) inode_->table_.DropHold(*inode_);
}

void InodeRef::Reset() {
  if (Inode* inode = Detach()) inode->table_.Release(*inode);
}

}  // namespace vorn::fs
