#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fid.h"
#include "standin/fileserver/block.h"

namespace vorn::fs {
class AttrMsg;
enum VolLinkAttributeType : int;
}  // namespace vorn::fs

namespace vorn::standin {

namespace fileserver {
struct State;
}

// How a test wants something made. What it leaves out is as a client would get it.
struct NewFile {
  std::optional<uint32_t> mode = {};  // 0755 for a directory, 0644 for a file.
  std::optional<uint32_t> uid = {};   // The user and group of this process.
  std::optional<uint32_t> gid = {};
  std::optional<uint64_t> chunk_size = {};
  bool own_container = false;  // In a new container of the volume, as is all that is made in it.
};

// A test's own way to the stored files: no request is sent and no permission checked. Any thread.
//
// A path starts at the cluster's root, or with a file id in place of the first slash
// ("2049.16.2/a"). Volume links are followed, also at the end; symbolic links are not. Making
// something makes the directories above it. A change that cannot be made is a mistake in the test,
// and stops the process with a message.
class FileView {
 public:
  explicit FileView(fileserver::State& state) : state_(state) {}

  // A directory that exists is left as it is.
  fs::Fid MakeDirectory(std::string_view path, const NewFile& how = {});
  fs::Fid MakeBucket(std::string_view path, const NewFile& how = {});
  fs::Fid MakeFile(std::string_view path, std::string_view contents = {}, const NewFile& how = {});
  fs::Fid MakeSymlink(std::string_view path, std::string_view target);

  // A key-value store of the key type (fs::FSKeyType), with records under their stored keys, as
  // Records gives them.
  fs::Fid MakeKvStore(std::string_view path, int key_type,
                      const std::map<std::string, std::string>& records = {});

  // The volume need not exist. Returns the link's id.
  fs::Fid MakeVolumeLink(std::string_view path, std::string_view volume,
                         fs::VolLinkAttributeType type);

  // Makes the volume if there is none. Returns the id of its root directory.
  fs::Fid MountVolume(std::string_view path, std::string_view volume);

  // Replaces a volume by an empty one with another root container, mounted where the old one was.
  fs::Fid RecreateVolume(std::string_view volume);

  // Returns the id of the snapshot's root, which is also ".snapshot/NAME" in the volume's root.
  fs::Fid MakeSnapshot(std::string_view volume, std::string_view name);

  // Removes an entry with all that is below it in its volume.
  void Remove(std::string_view path);

  // Stores bytes as a client would: in chunks, and compressed if the file asks for it.
  void Write(std::string_view path, uint64_t offset, std::string_view bytes);
  void Truncate(std::string_view path, uint64_t size);

  // Reads of purged bytes answer that the data is in a tier.
  void SetPurged(std::string_view path, uint64_t offset, uint64_t length, bool purged = true);

  // What is set on a directory holds for all that is made in it afterwards.
  void SetChunkSize(std::string_view path, uint64_t chunk_size);
  void SetCompression(std::string_view path, std::optional<uint32_t> codec);
  void SetWireSecurity(std::string_view path, bool enabled);

  // Changes any attribute but the type. `change` must not use the view.
  void Edit(std::string_view path, const std::function<void(fs::AttrMsg&)>& change);
  void SetXAttr(std::string_view path, const std::string& name, std::string_view value);

  // Where there is no such file, these give nothing or an empty answer.
  std::optional<fs::Fid> Find(std::string_view path) const;
  bool Exists(std::string_view path) const { return Find(path).has_value(); }
  fs::AttrMsg Attributes(std::string_view path) const;
  std::optional<std::string> Contents(std::string_view path) const;  // Of a link, its target.
  std::vector<std::string> List(std::string_view path) const;        // Sorted.
  std::map<std::string, std::string> XAttrs(std::string_view path) const;
  std::map<std::string, std::string> Records(std::string_view path) const;  // Numbers big-endian.
  std::map<uint64_t, fs::Fid> Chunks(std::string_view path) const;          // By index.
  std::map<uint64_t, Block> Blocks(std::string_view path) const;            // By file offset.

  // Whether a sync has covered every write that a client made to the file.
  bool IsSynced(std::string_view path) const;

  // Where the bytes lie that a request to `fid`, a file or one of its chunks, calls offset 0: the
  // file's id, and their offset in the file. Nothing if no file or chunk has that id.
  struct Origin {
    fs::Fid file;
    uint64_t offset = 0;
  };
  std::optional<Origin> OriginOf(const fs::Fid& fid) const;

 private:
  fileserver::State& state_;
};

}  // namespace vorn::standin
