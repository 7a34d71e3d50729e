#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standin/cluster.h"

namespace vorn::standin {

struct CommandLine {
  ClusterOptions cluster;
  std::optional<uint64_t> fault_seed;
  uint64_t fault_every = 500;
  uint32_t partitions = 0;  // Of a tablet that was given none; 0 for none.
  std::vector<std::string> command;
  bool help = false;

  std::string complaint;  // What is wrong with the arguments; empty when nothing is.
};

CommandLine ParseCommandLine(std::span<char* const> arguments);

std::string_view Usage();

}  // namespace vorn::standin
