#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/export.h"
#include "vorn/fid.h"

namespace vorn::fs {

class AttrMsg;
enum FileSubType : int;
enum FileType : int;
enum VolLinkAttributeType : int;

// The bits of VorClntFileAttr::mask: what a set-attributes call changes.
inline constexpr uint32_t kSetUid = 0x1;
inline constexpr uint32_t kSetGid = 0x2;
inline constexpr uint32_t kSetMtime = 0x4;
inline constexpr uint32_t kSetAtime = 0x8;
inline constexpr uint32_t kSetMode = 0x10;
inline constexpr uint32_t kSetCompressed = 0x40;
inline constexpr uint32_t kSetChunkSize = 0x80;
inline constexpr uint32_t kSetSize = 0x100;
inline constexpr uint32_t kSetCompressionType = 0x200;
inline constexpr uint32_t kSetMtimeNow = 0x400;  // By the server's clock; kSetMtime wins.
inline constexpr uint32_t kSetCtimeNow = 0x800;
inline constexpr uint32_t kSetWireSecurity = 0x1000;
inline constexpr uint32_t kSetAttrFlag33 = 0x2000;
inline constexpr uint32_t kSetDiskFlush = 0x4000;
inline constexpr uint32_t kSetCompositePolicyId = 0x10000;

// A volume link that a directory read has resolved.
struct VolLinkAttr {
  std::string volName;
  VolLinkAttributeType attrType = {};
  Fid fid;  // Of the link itself.

  bool operator==(const VolLinkAttr&) const = default;
};

// The attributes of one file, as a plain value. Times are milliseconds since the epoch, and sizes
// are bytes.
struct VORN_EXPORT VorClntFileAttr {
  // Marks the record as that of a volume link.
  void setVolAttr(std::string_view volume, const Fid& link, VolLinkAttributeType link_type);

  bool IsRegular() const;
  bool IsDirectory() const;
  bool IsSymlink() const;
  bool IsVolumeLink() const;
  bool IsTable() const;  // A primary table or an index.

  bool operator==(const VorClntFileAttr&) const = default;

  uint32_t nlink = 0;
  uint32_t mask = 0;  // Only in the argument of a set-attributes call.
  int32_t replication = 0;
  uint64_t chunkSize = 0;
  uint32_t mode = 0;
  uint32_t keytype = 0;  // Key-value stores only.
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t ctime = 0;
  uint64_t mtime = 0;
  uint64_t atime = 0;
  uint64_t fileSize = 0;
  std::string name = {};  // An entry's name in a listing; for an open file, how it was opened.
  std::optional<VolLinkAttr> volAttr = {};
  FileType type = {};
  FileSubType subtype = {};
  Fid fid = {};
  Fid parent = {};
  bool compressed = true;
  bool attrFlag36 = false;      // Passed on to the front doors.
  uint8_t compressionType = 0;  // A FileCompressionType.
  bool valid = false;           // Filled from a server's reply.
  uint64_t nblocks = 0;
  uint64_t lblocks = 0;
  bool wireSecurityEnabled = false;
  bool diskFlushEnabled = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t cookie = 0;           // Where a listing resumes after this entry.
  bool dataInPrimaryFid = true;  // The first 64 KiB lie under the file's own id.
  bool atimeUpdateNeeded = false;
  uint32_t compositePolicyId = 0;  // 0 for no security policy.
  bool attrFlag33 = false;         // The application's to set.
};

// Copies the fields that `msg` has and sets `valid`. Leaves `fid`, `name`, `mask`, `cookie` and
// `volAttr` alone.
VORN_EXPORT void GetAttrFromMsg(const AttrMsg& msg, VorClntFileAttr* attr);

}  // namespace vorn::fs
