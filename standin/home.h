#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorn::fs {
class TicketAndKey;
}

namespace vorn::standin {

// An install directory for clients: the clusters file, core-site.xml and the ticket files. Every
// change is on disk when its function returns. For one thread at a time.
class Home {
 public:
  // Uses `directory`, and the core-site.xml that it may have. Without a directory it makes a
  // temporary one, which goes away with the object.
  explicit Home(const std::filesystem::path& directory = {});
  Home(const Home&) = delete;
  ~Home();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path clusters_file() const { return path_ / "conf/vorn-clusters.conf"; }
  std::filesystem::path db_client_file() const { return path_ / "conf/dbclient.conf"; }
  std::filesystem::path ticket_file() const { return path_ / "conf/vornticket"; }
  std::filesystem::path server_ticket_file() const { return path_ / "conf/vornserverticket"; }
  std::filesystem::path core_site() const {
    return path_ / "hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml";
  }

  // These add or replace the line of one cluster. The first cluster is the default one.
  // `words` is what follows the name: "secure=false 127.0.0.1:7222".
  void SetCluster(const std::string& name, const std::string& words);
  void SetTicket(const std::string& cluster, const fs::TicketAndKey& ticket);
  void SetServerTicket(const std::string& cluster, const fs::TicketAndKey& ticket);

  // Adds a property to those set before, and rewrites core-site.xml with them alone. The value is
  // written as it is.
  void SetProperty(const std::string& name, const std::string& value);

  // The environment variables that lead a client here.
  std::map<std::string, std::string> Variables() const;

  // Sets them in this process. Call it before other threads read the environment.
  void Export() const;

 private:
  using Lines = std::vector<std::pair<std::string, std::string>>;  // By their first word.

  // Returns the whole text.
  static std::string SetLine(const std::string& name, std::string line, Lines* lines);
  void WriteCoreSite() const;

  const bool temporary_;
  const std::filesystem::path path_;
  Lines clusters_;
  Lines tickets_;
  Lines server_tickets_;
  std::map<std::string, std::string> properties_;
};

}  // namespace vorn::standin
