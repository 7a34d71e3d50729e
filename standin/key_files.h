#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::fs {
class TicketAndKey;
}

// Ticket files and key files, sealed with the key-file key: VORN_KEY_FILE_KEY when it is set, as
// for the clients that read them, else the project's default.
namespace vorn::standin {

// The text that stands for `plain` in either kind of file.
std::string EncodeForKeyFile(std::string_view plain);

// One line of a user's ticket file or of "conf/vornserverticket".
std::string TicketLine(std::string_view cluster, const fs::TicketAndKey& ticket);

// The content of a key file.
std::string KeyLine(std::string_view key);

enum class Readers { kOwner, kEveryone };

// Replaces a file in one step, making its directories if need be. The new file is at least a second
// younger than the old, since that is how clients notice a change.
void ReplaceFile(const std::filesystem::path& path, std::string_view content,
                 Readers readers = Readers::kOwner);

}  // namespace vorn::standin
