/*
 * Turns clusters of files into VCDs and keeps the packed bytes twice: in back-end files on the
 * file servers and in packed_, from which ReadPacked answers. Offload runs a Packer over a range;
 * each cluster without a VCD becomes one, is cut into fragments of back-end files and is then
 * purged. The back-end files are created empty during packing and filled from packed_ at the end.
 * One mutex covers all of the tier's state, and Offload takes file locks under it, so the order is
 * always the tier first and then the file.
 */
#include "standin/tiering/tier.h"

#include <algorithm>
#include <vector>

namespace vorn::standin::tiering {

using namespace fileserver;

namespace {

constexpr char kBackendVolumeName[] = "vorn.tier.backend";

uint32_t BackendVolume(Catalog& catalog) {
  // The result is ignored so that a volume left by an earlier call is no obstacle; the lookup
  // below finds it either way.
  catalog.CreateVolume({.name = kBackendVolumeName}).status().IgnoreError();
  return catalog.FindVolume(kBackendVolumeName)->id;
}

// Stores whole pages, and zeros behind the bytes up to `min_size`.
void Fill(FileState& state, std::string bytes, uint64_t min_size) {
  // Rounds up, so one byte more than two blocks becomes three blocks. The loop below can then cut
  // a full block at each offset.
  bytes.resize((bytes.size() + kBlockSize - 1) / kBlockSize * kBlockSize);
  const Slice data(std::move(bytes));
  const Block zeros = {.bytes = Slice(std::string(kBlockSize, '\0'))};
  // The minimum only ever raises the size: 64 KiB of data with a stripe depth of 4 MiB gives a
  // file of 4 MiB, and a depth of 0 adds nothing.
  state.Grow(std::max<uint64_t>(data.size(), min_size));
  for (uint64_t offset = 0; offset < state.attr.size(); offset += kBlockSize) {
    state.blocks.Write(offset,
                       offset < data.size() ? Block::Plain(data.Sub(offset, kBlockSize)) : zeros);
  }
}

}  // namespace

// Lays the VCDs of one offload end to end. The tier's lock is held.
class Tier::Packer {
 public:
  Packer(Tier& tier, const TierOptions& options)
      : tier_(tier), options_(options), cycle_(++tier.cycles_) {}

  VcdPtr Pack(std::vector<Block> pages) {
    Vcd vcd = {.cycle = cycle_, .sequence = ++packed_, .codec = options_.codec};
    std::string bytes;
    for (Block& page : pages) {
      // Pages are compressed one at a time, so block n of the VCD still stands for page n of the
      // cluster.
      vcd.blocks.push_back(vcd.codec ? Block::Compress(page.bytes, *vcd.codec) : std::move(page));
      bytes += vcd.blocks.back().bytes.view();
    }
    // Append may take only a part. With 4 MiB files, of which the current one has 16 KiB left, a
    // VCD of 64 KiB becomes a fragment of 16 KiB there and one of 48 KiB at offset 0 of the next
    // file.
    for (std::string_view rest = bytes; !rest.empty();) {
      vcd.fragments.push_back(Append(rest));
      rest.remove_prefix(vcd.fragments.back().length);
    }
    tier_.held_.emplace(vcd.cycle, vcd.sequence);
    return std::make_shared<const Vcd>(std::move(vcd));
  }

  void WriteBackendFiles() {
    for (const FilePtr& file : files_) {
      // Fill gets a copy, so packed_ keeps the length without padding that ReadPacked checks
      // against.
      Fill(*file->Lock(), tier_.packed_[file->fid], uint64_t{options_.stripe_depth_mb} << 20);
    }
  }

 private:
  // Takes as much as fits into one file.
  Fragment Append(std::string_view bytes) {
    // Equality is enough, because the substr below never lets a file grow past the limit. A file
    // that is not full takes at least one byte, so the loop in Pack always gets on.
    if (files_.empty() || tier_.packed_[files_.back()->fid].size() == options_.backend_bytes) {
      files_.push_back(NewBackendFile());
    }
    std::string& packed = tier_.packed_[files_.back()->fid];
    const uint64_t offset = packed.size();
    packed += bytes.substr(0, options_.backend_bytes - offset);
    return {files_.back()->fid, offset, static_cast<uint32_t>(packed.size() - offset)};
  }

  FilePtr NewBackendFile() const {
    FileState state = {.backend = true};
    state.attr.set_type(fs::FTRegular);
    state.attr.set_mode(0444);
    state.attr.set_chunksize(0);
    state.attr.set_datainprimaryfid(true);
    state.MarkModified();

    Store& store = tier_.state_.store;
    const uint32_t volume_id = BackendVolume(store.catalog());
    // Created without data, because fragments need the file's id at once; WriteBackendFiles brings
    // the bytes later.
    return store.Create(store.catalog().CreateContainer(volume_id).id, volume_id, std::move(state));
  }

  Tier& tier_;
  const TierOptions options_;
  const uint64_t cycle_;
  uint64_t packed_ = 0;
  std::vector<FilePtr> files_;
};

void Tier::Configure(uint32_t volume_id, const TierOptions& options) {
  std::lock_guard lock(mutex_);
  options_[volume_id] = options;
}

// The back-end files are written before anyone can learn of them. That takes their locks under the
// file's, which is safe because nobody else knows them yet.
void Tier::Offload(File& file, ByteRange range) {
  std::lock_guard lock(mutex_);
  // A volume that was never configured gets the default options here. The packer copies them, so a
  // later Configure affects only later offloads.
  Packer packer(*this, options_[file.volume_id]);
  const File::Locked state = file.Lock();
  for (const uint64_t offset : state->blocks.ClustersIn(range)) {
    // A cluster that already has a VCD is left alone, so a second offload packs only what was
    // recalled or written since.
    if (state->blocks.VcdAt(offset) != nullptr) continue;
    state->blocks.Purge(offset, packer.Pack(state->blocks.PagesOfCluster(offset)));
  }
  packer.WriteBackendFiles();
}

fs::Result<std::string> Tier::ReadPacked(const Fragment& range) const {
  std::lock_guard lock(mutex_);
  const auto found = packed_.find(range.fid);
  if (found == packed_.end() || range.offset + range.length > found->second.size()) {
    return fs::Status(EINVAL);
  }
  return found->second.substr(range.offset, range.length);
}

bool Tier::Holds(const VcdId& id) const {
  std::lock_guard lock(mutex_);
  return held_.contains(id);
}

void Tier::MarkCorrupt(const VcdId& id) {
  std::lock_guard lock(mutex_);
  corrupt_.insert(id);
}

bool Tier::IsCorrupt(const VcdId& id) const {
  std::lock_guard lock(mutex_);
  return corrupt_.contains(id);
}

}  // namespace vorn::standin::tiering
