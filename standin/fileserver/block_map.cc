/*
 * Keeps a sparse file as a map from page offsets to blocks, beside a map of the clusters that were
 * left to a tier. Changes to the bytes end in Store or Erase, which first recall the page's
 * cluster and then keep the running usage in step with the map. Reads walk the stored pages and
 * the wanted range side by side and fill the gaps with zeros.
 */
#include "standin/fileserver/block_map.h"

#include <algorithm>
#include <ranges>
#include <utility>

namespace vorn::standin::fileserver {
namespace {

uint64_t PageOf(uint64_t offset) { return offset - offset % kBlockSize; }

uint64_t ClusterOf(uint64_t offset) { return offset - offset % kClusterSize; }

// The entries of `pages` that `range` touches.
auto Touched(auto& pages, ByteRange range) {
  // Rounds down to find the page in which the range begins: 10000 starts the search at 8192. An
  // empty range touches nothing, even if it lies inside a stored page.
  const auto first = pages.lower_bound(PageOf(range.begin));
  return std::ranges::subrange(first,
                               range.begin < range.end ? pages.lower_bound(range.end) : first);
}

Block Zeros(size_t length) {
  static constexpr char kZeros[kBlockSize] = {};
  return {.bytes = Slice(nullptr, {kZeros, length})};
}

Block Cut(const Block& stored, size_t position, size_t length) {
  Slice page = stored.bytes;
  // A stored page may be shorter than a full one, and what it lacks must read as zeros. Expanding
  // makes a copy that can be padded to the full length.
  if (stored.codec || page.size() < position + length) {
    std::string bytes = *stored.Expand();
    bytes.resize(kBlockSize);
    page = Slice(std::move(bytes));
  }
  // The checksum depends on the position within the page, so a part needs one of its own.
  Block part = Block::Plain(page.Sub(position, length), position);
  part.purged = stored.purged;
  return part;
}

}  // namespace

void BlockMap::Write(uint64_t offset, Block block) {
  const uint64_t page = PageOf(offset);
  const size_t position = offset - page;
  const auto old = pages_.find(page);
  const size_t old_length = old == pages_.end() ? 0 : old->second.file_bytes();
  // A compressed block counts as a full page and so always takes this way from position 0. A plain
  // block of 100 bytes over a page of 300 does not, as the last 200 bytes must survive.
  if (position == 0 && block.file_bytes() >= old_length) return Store(page, std::move(block));

  std::string merged = old_length == 0 ? std::string() : *old->second.Expand();
  // The gap between old and new bytes becomes zeros: 50 bytes at position 200 of a page that holds
  // 100 make a page of 250.
  merged.resize(std::max(old_length, position + block.bytes.size()));
  merged.replace(position, block.bytes.size(), block.bytes.view());
  Store(page, Block::Plain(Slice(std::move(merged))));
}

std::vector<Block> BlockMap::Read(ByteRange range, std::optional<uint32_t> highest_codec) const {
  std::vector<Block> blocks;
  auto next = pages_.lower_bound(PageOf(range.begin));
  for (uint64_t offset = range.begin; offset < range.end;) {
    const size_t position = offset % kBlockSize;
    const size_t length = std::min<uint64_t>(kBlockSize - position, range.end - offset);
    if (next != pages_.end() && next->first == PageOf(offset)) {
      const Block& stored = (next++)->second;
      const bool whole = position == 0 && length == stored.file_bytes();
      // An empty optional compares below any number, so a plain page always passes, and without a
      // highest codec each compressed page is expanded.
      blocks.push_back(whole && stored.codec <= highest_codec ? stored
                                                              : Cut(stored, position, length));
    } else {
      blocks.push_back(Zeros(length));
    }
    offset += length;
  }
  return blocks;
}

void BlockMap::Clear(ByteRange range) {
  const auto touched = Touched(pages_, range);
  for (auto next = touched.begin(); next != touched.end();) {
    // Steps on before the page is dealt with, because Erase would invalidate an iterator that
    // still stood on it.
    const auto& [page, block] = *next++;
    const size_t from = std::max(range.begin, page) - page;
    const size_t to = std::min<uint64_t>(range.end - page, block.file_bytes());
    // With {10000, 20000} and full pages, the page at 8192 gets zeros from 1808 on and the one at
    // 16384 in its first 3616 bytes. Did the latter hold only 3000 bytes, nothing of it would be
    // left, and it goes.
    if (from == 0 && to == block.file_bytes()) {
      Erase(page);
    } else if (from < to) {
      Write(page + from, Zeros(to - from));
    }
  }
}

void BlockMap::SetPurged(ByteRange range, bool purged) {
  for (auto& [page, block] : Touched(pages_, range)) block.purged = purged;
}

std::vector<uint64_t> BlockMap::ClustersIn(ByteRange range) const {
  std::vector<uint64_t> clusters;
  for (const auto& [page, block] : Touched(pages_, range)) {
    if (clusters.empty() || clusters.back() != ClusterOf(page)) clusters.push_back(ClusterOf(page));
  }
  return clusters;
}

std::vector<Block> BlockMap::PagesOfCluster(uint64_t cluster) const {
  const auto stored = Touched(pages_, {cluster, cluster + kClusterSize});
  if (stored.empty()) return {};
  return Read({cluster, stored.back().first + kBlockSize}, std::nullopt);
}

void BlockMap::Purge(uint64_t cluster, VcdPtr vcd) {
  vcds_[cluster] = std::move(vcd);
  SetPurged({cluster, cluster + kClusterSize}, true);
}

void BlockMap::Recall(ByteRange range) {
  // Starts at the cluster that holds the range's beginning. A purged cluster comes back whole,
  // even if the range touches one byte of it.
  auto next = vcds_.lower_bound(ClusterOf(range.begin));
  while (next != vcds_.end() && next->first < range.end) {
    SetPurged({next->first, next->first + kClusterSize}, false);
    next = vcds_.erase(next);
  }
}

VcdPtr BlockMap::VcdAt(uint64_t offset) const {
  const auto found = vcds_.find(ClusterOf(offset));
  return found == vcds_.end() ? nullptr : found->second;
}

Usage BlockMap::UsageOf(ByteRange range) const {
  Usage usage;
  for (const auto& [page, block] : Touched(pages_, range)) {
    ++usage.pages;
    usage.stored_bytes += block.bytes.size();
  }
  return usage;
}

void BlockMap::Store(uint64_t page, Block block) {
  // One byte is enough to recall the whole cluster. Without this the cluster's descriptor would
  // outlive the data it was made from.
  Recall({page, page + 1});
  Block& slot = pages_[page];
  usage_.pages = pages_.size();
  // Must run before the slot is overwritten. The difference may wrap below zero when the new block
  // is smaller, but the unsigned sum still comes out right.
  usage_.stored_bytes += block.bytes.size() - slot.bytes.size();
  slot = std::move(block);
}

void BlockMap::Erase(uint64_t page) {
  Recall({page, page + 1});
  // The page must be stored, as an empty node has no mapped value.
  usage_.stored_bytes -= pages_.extract(page).mapped().bytes.size();
  usage_.pages = pages_.size();
}

}  // namespace vorn::standin::fileserver
