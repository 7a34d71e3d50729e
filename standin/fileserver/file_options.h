#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace vorn::standin {

// What the root directory of every volume starts with. New files and directories inherit these
// from the directory they are made in.
struct FileOptions {
  uint64_t chunk_size = uint64_t{256} << 20;  // A multiple of 64 KiB; 0 for files without chunks.
  std::optional<uint32_t> compression = {};   // A FileCompressionType.
  bool wire_security = false;

  // Where chunks go. By default chunk n of every file of a volume lies in the volume's data
  // container n mod 2. With N, the chunks of a volume take its N data containers in turn as they
  // are made, whatever file they are of, and the containers' masters take the servers in turn: a
  // volume's data is spread over its servers as a cluster spreads it.
  uint32_t spread = 0;
};

// How the file servers behave. A test may change these at any time.
struct FileSettings {
  // Entries in a page of a directory, "." and ".." included. With 0 a page is as long as the
  // request's byte limit allows.
  std::atomic<uint32_t> page_size = 0;

  // The same for the listings of records, inodes and snapshots, whose requests set no such bound.
  int RecordsPerPage() const { return page_size != 0 ? page_size.load() : 1000; }

  // Whether a write to a chunk sets the file's modification time and answers `mtimeupdated`.
  std::atomic<bool> chunk_writes_update_mtime = false;

  // So many of the next snapshots are left incomplete, and answered as a repeated request would be.
  std::atomic<int> incomplete_snapshots = 0;
};

}  // namespace vorn::standin
