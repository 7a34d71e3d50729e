#include "standin/home.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "standin/check.h"
#include "standin/key_files.h"

namespace vorn::standin {
namespace {

namespace files = std::filesystem;

files::path MakeTemporaryDirectory() {
  std::error_code error;
  const files::path parent = files::temp_directory_path(error);
  std::string name = (error ? "/tmp" : files::absolute(parent)) / "vorn-standin-XXXXXX";
  // A test may run its client as another user.
  Require(mkdtemp(name.data()) != nullptr && chmod(name.c_str(), 0755) == 0, "make " + name);
  return name;
}

}  // namespace

Home::Home(const files::path& directory)
    : temporary_(directory.empty()),
      path_(temporary_ ? MakeTemporaryDirectory() : files::absolute(directory)) {
  std::error_code error;
  if (!files::exists(core_site(), error)) WriteCoreSite();
  // The table client's settings file must be there, even with nothing in it.
  if (!files::exists(db_client_file(), error))
    ReplaceFile(db_client_file(), "", Readers::kEveryone);
}

Home::~Home() {
  std::error_code error;
  if (temporary_) files::remove_all(path_, error);
}

std::string Home::SetLine(const std::string& name, std::string line, Lines* lines) {
  auto entry = std::ranges::find(*lines, name, &Lines::value_type::first);
  if (entry == lines->end()) entry = lines->emplace(entry, name, "");
  entry->second = std::move(line);

  std::string text;
  for (const auto& [first_word, whole_line] : *lines) {
    text += whole_line;
  }
  return text;
}

void Home::SetCluster(const std::string& name, const std::string& words) {
  ReplaceFile(clusters_file(), SetLine(name, name + " " + words + "\n", &clusters_),
              Readers::kEveryone);
}

void Home::SetTicket(const std::string& cluster, const fs::TicketAndKey& ticket) {
  ReplaceFile(ticket_file(), SetLine(cluster, TicketLine(cluster, ticket), &tickets_));
}

void Home::SetServerTicket(const std::string& cluster, const fs::TicketAndKey& ticket) {
  ReplaceFile(server_ticket_file(),
              SetLine(cluster, TicketLine(cluster, ticket), &server_tickets_));
}

void Home::SetProperty(const std::string& name, const std::string& value) {
  properties_[name] = value;
  WriteCoreSite();
}

void Home::WriteCoreSite() const {
  std::string text = "<?xml version=\"1.0\"?>\n<configuration>\n";
  for (const auto& [name, value] : properties_) {
    text += "  <property><name>" + name + "</name><value>" + value + "</value></property>\n";
  }
  ReplaceFile(core_site(), text + "</configuration>\n", Readers::kEveryone);
}

std::map<std::string, std::string> Home::Variables() const {
  return {{"VORN_HOME", path_}, {"VORN_TICKETFILE_LOCATION", ticket_file()}};
}

void Home::Export() const {
  for (const auto& [name, value] : Variables()) {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace vorn::standin
