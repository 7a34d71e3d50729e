/*
 * Collects what clients are to be told in one protobuf message behind a mutex and hands out copies
 * of it. Taking the news drops the commands, while clusters and referrals stay until
 * ClearClusterGroup.
 */
#include "standin/cldb/client_registry.h"

#include "proto/cldb.pb.h"

namespace vorn::standin {

using namespace fs::cldb;

ClientRegistry::ClientRegistry() : news_(std::make_unique<FileServerRegisterResponse>()) {}

// Defined here because unique_ptr needs the complete message type to delete it.
ClientRegistry::~ClientRegistry() = default;

void ClientRegistry::QueueCommand(const FileServerCommand& command) {
  std::lock_guard lock(mutex_);
  *news_->add_commands() = command;
}

void ClientRegistry::AddCluster(const ClusterGroupConf& cluster) {
  std::lock_guard lock(mutex_);
  *news_->add_clusters() = cluster;
}

void ClientRegistry::AddReferral(const ExternalNfsServer& referral) {
  std::lock_guard lock(mutex_);
  *news_->add_referrals() = referral;
}

void ClientRegistry::ClearClusterGroup() {
  std::lock_guard lock(mutex_);
  news_->clear_clusters();
  news_->clear_referrals();
}

FileServerRegisterResponse ClientRegistry::PeekNews() const {
  std::lock_guard lock(mutex_);
  return *news_;
}

FileServerRegisterResponse ClientRegistry::TakeNews() {
  std::lock_guard lock(mutex_);
  // Copying and clearing under one lock keeps a command from going out twice.
  FileServerRegisterResponse news = *news_;
  news_->clear_commands();
  return news;
}

}  // namespace vorn::standin
