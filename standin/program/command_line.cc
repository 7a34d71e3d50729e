/*
 * Turns the program's arguments into a CommandLine, one option at a time from the front, until
 * none are left or one draws a complaint. Plain flags and the command are handled in TakeOption
 * itself; options with a value go through a table that pairs each name with a parser and the
 * wording of its complaint. Parsers write straight into the CommandLine and return false for a bad
 * value, so the result is fit for use only when its complaint is empty.
 */
#include "standin/program/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include "base/strings.h"
#include "proto/common.pb.h"

namespace vorn::standin {
namespace {

constexpr std::string_view kUsage =
    R"(Usage: vorn-standin [OPTION...] [-- COMMAND...]

Runs a small in-memory cluster on loopback ports and writes a VORN_HOME for it. With a command, runs
that against the cluster and returns its exit status. Without one, prints the variables that a
client needs and serves until it gets a signal. Everything stored is gone when it ends.

  --secure                 require tickets, issue one to the calling user, and encrypt file data
  --cldbs N                CLDB nodes, 1 to 50 (default 1)
  --servers N              file servers, 1 to 50 (default 3)
  --compress lzf|lz4|zlib  compress new files (default: do not)
  --spread N               spread a volume's data over N data containers, 1 to 50, which new
                           chunks take in turn and whose masters take the servers in turn
                           (default: chunk n of every file in container n mod 2)
  --faults SEED[:EVERY]    disturb about one file-server request in EVERY (default 500), in
                           ways that a hard-mounted client survives, and print the counts at
                           the end
  --home DIR               write to DIR, not to a temporary directory; its core-site.xml is kept
  --partitions N           give every tablet N partitions, 1 to 64, cut evenly over the first
                           eight bytes of its key range (default: none, until a test sets them)
  --help                   print this text
)";

// This one limit serves --cldbs, --servers and --spread; the usage text and the option table spell
// it out again and must change with it.
constexpr size_t kMostNodes = 50;

// Text that is no number becomes 0, which the range check refuses, so both kinds of error take one
// path. The count is written even when it is refused.
bool ParseCount(std::string_view text, size_t* count) {
  *count = fs::ParseNumber<size_t>(text).value_or(0);
  return *count >= 1 && *count <= kMostNodes;
}

bool ParseCldbs(std::string_view text, CommandLine* line) {
  return ParseCount(text, &line->cluster.cldbs);
}

bool ParseServers(std::string_view text, CommandLine* line) {
  return ParseCount(text, &line->cluster.servers);
}

bool ParseSpread(std::string_view text, CommandLine* line) {
  size_t count = 0;
  if (!ParseCount(text, &count)) return false;
  line->cluster.files.spread = static_cast<uint32_t>(count);
  return true;
}

// The names must match exactly, so "LZ4" is refused.
bool ParseCompression(std::string_view text, CommandLine* line) {
  const std::map<std::string_view, fs::FileCompressionType> codecs = {
      {"lzf", fs::FCT_LZF}, {"lz4", fs::FCT_LZ4}, {"zlib", fs::FCT_ZLIB}};
  if (!codecs.contains(text)) return false;
  line->cluster.files.compression = codecs.at(text);
  return true;
}

// Without a colon the whole text is the seed and EVERY keeps its earlier value: "7" gives seed 7
// and one in 500, "7:20" gives seed 7 and one in 20. An EVERY that is no number becomes 0 and is
// refused like 0 itself.
bool ParseFaults(std::string_view text, CommandLine* line) {
  const size_t colon = text.find(':');
  line->fault_seed = fs::ParseNumber<uint64_t>(text.substr(0, colon));
  if (colon != std::string_view::npos) {
    line->fault_every = fs::ParseNumber<uint64_t>(text.substr(colon + 1)).value_or(0);
  }
  return line->fault_seed && line->fault_every > 0;
}

bool ParsePartitions(std::string_view text, CommandLine* line) {
  line->partitions = fs::ParseNumber<uint32_t>(text).value_or(0);
  return line->partitions >= 1 && line->partitions <= 64;
}
// The directory is made only when the whole line has been found good, as a complaint leaves
// nothing behind.
bool ParseHome(std::string_view text, CommandLine* line) {
  namespace files = std::filesystem;
  std::error_code error;
  line->cluster.home = files::absolute(text, error);
  files::path existing = line->cluster.home;
  // Climbs to the nearest ancestor that exists, since that is where the missing directories would
  // be made: for /tmp/a/b with only /tmp present, /tmp is tested. The climb ends at the root,
  // which has no relative part left.
  while (!error && !files::exists(existing, error) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  // A plain file in the way is refused here. Making an entry in a directory takes both write and
  // search permission on it.
  return !error && files::is_directory(existing, error) &&
         access(existing.c_str(), W_OK | X_OK) == 0;
}

// `wanted` completes the sentence "NAME needs ...", so it has to read as a noun phrase.
struct OptionWithValue {
  std::string_view name;
  std::string_view wanted;
  bool (*parse)(std::string_view, CommandLine*);
};

constexpr std::array<OptionWithValue, 7> kOptionsWithValue = {{
    {"--cldbs", "a number from 1 to 50", ParseCldbs},
    {"--servers", "a number from 1 to 50", ParseServers},
    {"--compress", "lzf, lz4 or zlib", ParseCompression},
    {"--spread", "a number from 1 to 50", ParseSpread},
    {"--faults", "SEED or SEED:EVERY, with EVERY at least 1", ParseFaults},
    {"--home", "a directory that can be written", ParseHome},
    {"--partitions", "a number from 1 to 64", ParsePartitions},
}};

// Takes one option from the front of `rest` and returns the complaint about it, if any.
std::string TakeOption(std::span<char* const>* rest, CommandLine* line) {
  const std::string name = rest->front();
  *rest = rest->subspan(1);
  if (name == "--help") {
    line->help = true;
  } else if (name == "--secure") {
    line->cluster.secure = true;
    // Both switches go together: the cluster's own security and the encryption of file data on the
    // wire.
    line->cluster.files.wire_security = true;
  } else if (name == "--") {
    if (rest->empty()) return "-- needs a command";
    // Everything after "--" belongs to the command, so its own "--help" or "--secure" is not read
    // here. Emptying `rest` then ends the loop in ParseCommandLine.
    line->command.assign(rest->begin(), rest->end());
    *rest = {};
  } else {
    // The whole word is compared, so neither a shortened name nor "--cldbs=3" is found; the value
    // has to be the next argument.
    const auto option = std::ranges::find(kOptionsWithValue, name, &OptionWithValue::name);
    if (option == kOptionsWithValue.end()) return "unknown option '" + name + "'";
    const std::string need = name + " needs " + std::string(option->wanted);
    if (rest->empty()) return need;
    // For "--cldbs 99" the complaint reads: --cldbs needs a number from 1 to 50, not '99'.
    if (!option->parse(rest->front(), line)) return need + ", not '" + rest->front() + "'";
    *rest = rest->subspan(1);
  }
  return "";
}

}  // namespace

// Expects the arguments without the program's name. "--help" does not end the parsing, so a bad
// option after it still leaves a complaint, which main looks at before the help flag.
CommandLine ParseCommandLine(std::span<char* const> arguments) {
  CommandLine line;
  while (!arguments.empty() && line.complaint.empty()) {
    line.complaint = TakeOption(&arguments, &line);
  }
  return line;
}

std::string_view Usage() { return kUsage; }

}  // namespace vorn::standin
