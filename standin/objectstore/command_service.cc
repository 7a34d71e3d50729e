/*
 * Runs volume create, mount and remove commands against the cluster's state and answers with lines
 * of JSON text. The nodes share one service, whose handler logs the argument line, takes at most
 * one scripted fault, parses the options, and then changes the catalog, the object store's volume
 * table and the file tree. A command that fails says so in the status text of a reply whose call
 * succeeds; only an unsupported command id fails the call itself. The mutex covers the fault queue
 * and the log, not the work on the cluster.
 */
#include "standin/objectstore/command_service.h"

#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "proto/clustermetrics.pb.h"
#include "proto/common.pb.h"
#include "standin/cluster.h"

namespace vorn::standin {
namespace {

using fs::clustermetrics::ExecuteCommandResponse;

constexpr uint32_t kObjectStoreTier = 1;

// The options a volume command may carry; "json" stands alone.
const std::set<std::string, std::less<>> kOptions = {"name",
                                                     "path",
                                                     "replication",
                                                     "minreplication",
                                                     "label",
                                                     "nslabel",
                                                     "topology",
                                                     "dare",
                                                     "ecscheme",
                                                     "ectopology",
                                                     "eclabel",
                                                     "ecenable",
                                                     "objectstoreaccountid",
                                                     "tieringenable",
                                                     "allows3buckets",
                                                     "s3accountsroot",
                                                     "allows3wormbuckets",
                                                     "inlineec",
                                                     "createparent",
                                                     "force",
                                                     "json"};

using Arguments = std::map<std::string, std::string, std::less<>>;

// Nothing for a line that a command line of this service could not hold: an unknown or repeated
// option, or a value where none belongs.
std::optional<Arguments> Parse(const std::string& line) {
  // Words split at whitespace alone, so quotes mean nothing and a value cannot hold a blank.
  // `-name v1 -path /a -json` gives name = v1, path = /a and an empty json.
  std::istringstream words(line);
  std::vector<std::string> tokens;
  for (std::string word; words >> word;) tokens.push_back(word);
  Arguments arguments;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].starts_with('-')) return std::nullopt;
    const std::string option = tokens[i].substr(1);
    if (!kOptions.contains(option) || arguments.contains(option)) return std::nullopt;
    if (option == "json") {
      arguments[option] = "";
      continue;
    }
    // A word with a leading '-' counts as the next option, so `-name -path /a` is refused, and so
    // is a negative number as a value.
    if (i + 1 == tokens.size() || tokens[i + 1].starts_with('-')) return std::nullopt;
    // Steps over the value: with the option at 0, the value is token 1 and the loop goes on at 2.
    arguments[option] = tokens[++i];
  }
  return arguments;
}

// Puts the texts between quotes without escaping them, so they must hold no quote or backslash;
// the callers here pass literals.
void Answer(ExecuteCommandResponse* reply, std::string_view status, std::string_view error = {}) {
  reply->add_outputlines("{");
  reply->add_outputlines("\t\"timestamp\":0,");
  reply->add_outputlines("\t\"status\":\"" + std::string(status) + "\",");
  if (!error.empty())
    reply->add_outputlines("\t\"errors\":[{\"desc\":\"" + std::string(error) + "\"}],");
  reply->add_outputlines("\t\"total\":0");
  reply->add_outputlines("}");
}

// An absent option reads as an empty string, so a caller that needs one tests for empty.
std::string Get(const Arguments& arguments, std::string_view option) {
  const auto found = arguments.find(option);
  return found == arguments.end() ? std::string() : found->second;
}

}  // namespace

CommandService::CommandService(Cluster& cluster)
    : cluster_(cluster), service_(fs::HoststatsProgramId) {
  // Added before the nodes are made, so that each of them finds the procedure in place from the
  // start.
  service_.Add(fs::clustermetrics::ExecuteCommandProc, this, &CommandService::Execute);
  for (size_t i = 0; i < cluster.cldb_count(); ++i) {
    nodes_.emplace_back(
        std::vector<const Service*>{&service_},
        cluster.AsMember({.addresses = cluster.cldb_node(i).addresses(), .port = kPort}));
  }
}

CommandService::~CommandService() {
  for (Node& node : nodes_) node.Retire();
}

void CommandService::AddFault(CommandFault fault) {
  const std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

std::vector<std::string> CommandService::commands() const {
  const std::lock_guard lock(mutex_);
  return commands_;
}

Status CommandService::Execute(Call&, const fs::clustermetrics::ExecuteCommandRequest& request,
                               ExecuteCommandResponse* reply) {
  const int command = request.commandid();
  if (command != fs::clustermetrics::VOLUME_CREATE && command != fs::clustermetrics::VOLUME_MOUNT &&
      command != fs::clustermetrics::VOLUME_REMOVE) {
    return Status(EINVAL);
  }
  std::optional<CommandFault> fault;
  {
    const std::lock_guard lock(mutex_);
    // Logged ahead of the fault and the parsing, so commands() also lists lines that are then
    // refused, but not calls turned away above with EINVAL.
    commands_.push_back(request.args());
    if (!faults_.empty()) {
      // Each command uses up one fault, even one that does not apply to it: a mount that draws
      // kCreateUnmounted does its normal work.
      fault = faults_.front();
      faults_.pop_front();
    }
  }
  // The comma fills the reply first and then yields Ok as the result. This comes before parsing,
  // so even a malformed line gets the scripted answer.
  if (fault == CommandFault::kError) return Answer(reply, "ERROR", "scripted"), Status::Ok();
  if (fault == CommandFault::kPartial) return Answer(reply, "PARTIAL", "scripted"), Status::Ok();

  const std::optional<Arguments> arguments = Parse(request.args());
  if (!arguments) return Answer(reply, "ERROR", "bad arguments"), Status::Ok();
  const std::string name = Get(*arguments, "name");
  const std::string path = Get(*arguments, "path");
  if (name.empty()) return Answer(reply, "ERROR", "no name"), Status::Ok();
  Catalog& catalog = cluster_.catalog();
  const std::optional<VolumeRecord> volume = catalog.FindVolume(name);

  switch (command) {
    case fs::clustermetrics::VOLUME_CREATE: {
      if (volume) return Answer(reply, "ERROR", "volume exists"), Status::Ok();
      if (!path.starts_with('/')) return Answer(reply, "ERROR", "bad path"), Status::Ok();
      const bool inline_ec = Get(*arguments, "inlineec") == "true";
      const fs::Result<VolumeRecord> made = catalog.CreateVolume({.name = name});
      if (!made.ok()) return Answer(reply, "ERROR", "create failed"), Status::Ok();
      if (inline_ec) {
        // The tier is entered with the first inline volume and shared by later ones; it has to
        // exist before a volume record refers to it.
        if (!catalog.tiers.Find(kObjectStoreTier)) {
          catalog.tiers.Put({kObjectStoreTier, "objstore", std::string(kObjectStoreTierMetaPath)});
        }
        catalog.volumes.Update(made->id,
                               [](VolumeRecord& record) { record.tier_id = kObjectStoreTier; });
      }
      // A missing or non-numeric account id becomes 0 through atoi. The entry is made before the
      // fault below is looked at, so a volume left unmounted is still known to the object store
      // and a later mount command can complete it.
      cluster_.objectstore().volumes().Put(
          {name, std::atoi(Get(*arguments, "objectstoreaccountid").c_str()),
           Get(*arguments, "s3accountsroot") == "true", inline_ec});
      if (fault == CommandFault::kCreateUnmounted) {
        return Answer(reply, "ERROR", "mount failed"), Status::Ok();
      }
      cluster_.files().MountVolume(path, name);
      return Answer(reply, "OK"), Status::Ok();
    }
    case fs::clustermetrics::VOLUME_MOUNT:
      // A volume has at most one mount path here: mounting it a second time is an error, even at
      // the same path.
      if (!volume || !volume->mount_path.empty() || !path.starts_with('/')) {
        return Answer(reply, "ERROR", "cannot mount"), Status::Ok();
      }
      cluster_.files().MountVolume(path, name);
      return Answer(reply, "OK"), Status::Ok();
    default:
      // Only VOLUME_REMOVE gets here, since other ids were refused at the top.
      if (!volume) return Answer(reply, "ERROR", "no such volume"), Status::Ok();
      // A path that is already gone from the file tree is skipped, so the volume can still be
      // removed.
      if (!volume->mount_path.empty() && cluster_.files().Exists(volume->mount_path)) {
        cluster_.files().Remove(volume->mount_path);
      }
      catalog.RemoveVolume(volume->id);
      cluster_.objectstore().volumes().Erase(name);
      return Answer(reply, "OK"), Status::Ok();
  }
}

}  // namespace vorn::standin
