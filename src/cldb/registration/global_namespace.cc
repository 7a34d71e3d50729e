#include "cldb/registration/global_namespace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "base/trace.h"
#include "cldb/cldb_client.h"
#include "config/cluster_table.h"
#include "config/install_paths.h"
#include "dispatch/task_executor.h"
#include "proto/cldb.pb.h"
#include "rpc/keys/security_helper.h"
#include "vorn/posix_client.h"

namespace vorn::fs {

bool g_ignoreClusterGroup = false;

namespace {

constexpr size_t kMaxCldbText = 1022;

// Lets one update at a time use the temporary files. Never taken on a fiber.
std::mutex g_files_mutex;
bool g_table_uses_global_file = false;  // Guarded by g_files_mutex.

struct Member {
  const cldb::ClusterGroupConf* conf;
  std::string cldb_text;
};

std::string GlobalPath(std::string_view name) { return InstallPath("/").append(name); }
std::string TemporaryOf(const std::string& path) { return StrFormat("%s.tmp", path); }

void AppendAddresses(const google::protobuf::RepeatedPtrField<IPPort>& endpoints,
                     std::vector<std::string>* items) {
  for (const IPPort& endpoint : endpoints) {
    const auto append = [&](const IpAddr& address) {
      items->push_back(StrFormat("%s:%u", address.ToString(), endpoint.port()));
    };
    for (const uint32_t number : endpoint.ips()) append(IpAddr::V4(number));
    for (const IpAddrMsg& message : endpoint.hostipaddrs()) append(IpAddr::From(message));
  }
}

// Whether the texts stay a name and a list of addresses once they are a line of the file.
bool IsSafeToWrite(const Member& member) {
  const auto splits_name = [](unsigned char c) { return c == ' ' || std::iscntrl(c); };
  const auto leaves_list = [](unsigned char c) { return c == '=' || std::iscntrl(c); };
  return std::ranges::none_of(member.conf->cname(), splits_name) &&
         std::ranges::none_of(member.cldb_text, leaves_list);
}

// The default cluster comes first, and only once.
std::vector<Member> MembersInOrder(const ClusterGroup& group,
                                   const std::optional<std::string>& default_name) {
  std::vector<Member> members;
  bool has_default = false;
  for (int index = 0; index < group.size(); ++index) {
    const cldb::ClusterGroupConf& conf = group[index];
    Member member = {&conf, conf.cldbnodeipports().empty()
                                ? conf.cldbip()
                                : GetCldbIpsString(conf.cldbnodeipports())};
    if (!IsSafeToWrite(member)) {
      VORN_ERROR(Cidcache, "Skipping cluster group entry %d: bad name or CLDB addresses", index);
    } else if (conf.cname() != default_name) {
      members.push_back(std::move(member));
    } else if (!std::exchange(has_default, true)) {
      members.insert(members.begin(), std::move(member));
    }
  }
  return members;
}

std::string LinesOfOtherClusters(const std::vector<Member>& members) {
  const std::string path = GetClusterConfFile();
  const Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    VORN_ERROR(Cidcache, "Failed to open %s err: %d", path, text.code());
    return "";
  }

  std::string lines;
  for (const std::string_view line : Tokenize(*text, "\n")) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
      VORN_WARN(Cidcache, "Failed to read vorn-clusters.conf file line %s : ", line);
      continue;
    }
    const std::string_view words = line.substr(start);
    const auto [name, rest] = SplitOnce(words, ' ').value_or(std::pair(words, ""));
    const auto is_named = [name](const Member& member) { return member.conf->cname() == name; };
    if (!name.starts_with('#') && std::ranges::none_of(members, is_named)) {
      lines += StrFormat("%s %s\n", name, rest);
    }
  }
  return lines;
}

Result<UniqueFd> CreateTemporaryOf(const std::string& path) {
  const std::string temporary = TemporaryOf(path);
  Result<UniqueFd> file = OpenFd(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!file.ok()) VORN_ERROR(Cidcache, "Failed Opening %s errno %d", temporary, file.code());
  return file;
}

Status Publish(FCClusterConfParser& table, const UniqueFd& temporary, std::string_view text,
               const std::string& path) {
  if (const Status written = WriteAll(temporary.get(), text); !written.ok()) {
    VORN_ERROR(Cidcache, "Failed to write %s err: %d", TemporaryOf(path), written.code());
    return written;
  }
  return table.RenameGlobalClusterConfFile(TemporaryOf(path), path);
}

Status WriteGlobalFiles(FCClusterConfParser& table, const ClusterGroup& group, bool is_nfs_server) {
  const std::lock_guard lock(g_files_mutex);
  const std::string clusters_path = GlobalPath(kGlobalClustersFileName);
  VORN_ASSIGN(const UniqueFd clusters_file, CreateTemporaryOf(clusters_path));

  const std::vector<Member> members = MembersInOrder(group, table.GetDefaultClusterName());
  std::string lines;
  std::string trust;
  for (const auto& [conf, cldb_text] : members) {
    lines += StrFormat("%s secure=true %s\n", conf->cname(), cldb_text);
    if (is_nfs_server && conf->has_srvrticket()) {
      SecurityHelper::SetTicketAndKeyWithEncodedString(conf->cname(), conf->srvrticket())
          .IgnoreError();
    } else if (!conf->truststore().empty()) {
      trust += conf->truststore();
      if (!trust.ends_with('\n')) trust += '\n';
    }
  }
  VORN_TRY(Publish(table, clusters_file, lines + LinesOfOtherClusters(members), clusters_path));
  g_table_uses_global_file |= table.SetNewClusterConfFile(clusters_path);
  if (trust.empty()) return Status::Ok();

  const std::string trust_path = GlobalPath(kGlobalTrustStoreName);
  VORN_ASSIGN(const UniqueFd trust_file, CreateTemporaryOf(trust_path));
  return Publish(table, trust_file, trust, trust_path);
}

Status FetchClusterGroup(CldbClient& cldb, cldb::ClusterGroupListResponse* reply) {
  cldb::ClusterGroupListRequest request;
  VORN_TRY(cldb.context().owner().AddCredentials(request.mutable_creds()));
  VORN_TRY(cldb.SendReqToCLDBWithErrorHandling(kCldbProgram, cldb::ClusterGroupListProc, request,
                                               reply, CldbTarget::kMaster,
                                               LookupStatusField(*reply)));
  return Status(reply->status());
}

}  // namespace

std::string GetCldbIpsString(const google::protobuf::RepeatedPtrField<CLDBNodeIpPorts>& nodes) {
  std::string text;
  for (const CLDBNodeIpPorts& node : nodes) {
    std::vector<std::string> items;
    AppendAddresses(node.ipports(), &items);
    AppendAddresses(node.additionalipports(), &items);
    if (items.empty()) continue;

    const std::string word = (text.empty() ? "" : " ") + Join(items, ";");
    if (text.size() + word.size() > kMaxCldbText) {
      VORN_ERROR(Cidcache, "Receivied Cldbs Nodes(%d) Info is more than allocated Len",
                 nodes.size());
      break;
    }
    text += word;
  }
  return text;
}

void UpdateGlobalNsClusters(FCClusterConfParser& table, const ClusterGroup& group,
                            bool is_nfs_server) {
  if (g_ignoreClusterGroup) return;
  RunBlocking([&] { WriteGlobalFiles(table, group, is_nfs_server).IgnoreError(); });
}

void RemoveGlobalNsFiles(FCClusterConfParser& table) {
  RunBlocking([&] {
    const std::lock_guard lock(g_files_mutex);
    if (std::exchange(g_table_uses_global_file, false)) {
      table.SetNewClusterConfFile(GetClusterConfFile());
    }
    unlink(GlobalPath(kGlobalClustersFileName).c_str());
    unlink(GlobalPath(kGlobalTrustStoreName).c_str());
  });
}

cldb::ClusterGroupListResponse GetCGInfoAndUpdateGlobalConf(CldbClient& cldb,
                                                            FCClusterConfParser& table) {
  cldb::ClusterGroupListResponse reply;
  if (const Status error = FetchClusterGroup(cldb, &reply); !error.ok()) {
    VORN_ERROR(Cidcache, "%s: Failed to fetch CGInfo with error %s(%d)", __func__, error);
    reply.Clear();
    reply.set_status(error.code());
    reply.set_errmsg(StrFormat("%s: Failed to fetch CGInfo with error %s (%d)", __func__,
                               ErrorText(error), error.code()));
  } else if (!reply.clusters().empty()) {
    VORN_INFO(Cidcache, "Received Cluster Group info numClusters %d", reply.clusters_size());
    UpdateGlobalNsClusters(table, reply.clusters(), /*is_nfs_server=*/false);
  }
  return reply;
}

}  // namespace vorn::fs
