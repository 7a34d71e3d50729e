#include "objectstore/command_status.h"

#include <array>
#include <utility>

#include "proto/clustermetrics.pb.h"

namespace vorn::fs {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

constexpr std::array<std::pair<std::string_view, int>, 3> kStatusLines = {{
    {R"("status":"OK",)", kCommandOk},
    {R"("status":"PARTIAL",)", kCommandPartial},
    {R"("status":"ERROR",)", kCommandError},
}};

}  // namespace

std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

int getExecCmdStatus(const clustermetrics::ExecuteCommandResponse& reply) {
  for (const std::string& line : reply.outputlines()) {
    const std::string trimmed = trim(line);
    for (const auto& [prefix, outcome] : kStatusLines) {
      if (trimmed.starts_with(prefix)) return outcome;
    }
  }
  return kCommandNoStatus;
}

}  // namespace vorn::fs
