#pragma once

#include <string>
#include <string_view>

// What a command that a CLDB node ran says of itself in its output lines.

namespace vorn::fs {

namespace clustermetrics {
class ExecuteCommandResponse;
}

inline constexpr int kCommandOk = 0;
inline constexpr int kCommandNoStatus = -1;  // Also: no node could be reached.
inline constexpr int kCommandPartial = -2;
inline constexpr int kCommandError = -3;

// The first output line that, without its surrounding white space, begins with "status":"OK",
// ("PARTIAL", "ERROR", each with the comma) decides; kCommandNoStatus when none does.
int getExecCmdStatus(const clustermetrics::ExecuteCommandResponse& reply);

// `text` without white space at either end.
std::string trim(std::string_view text);

}  // namespace vorn::fs
