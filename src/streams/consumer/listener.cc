#include "streams/consumer/listener.h"

#include <unistd.h>

#include <functional>

#include "base/guid.h"
#include "base/trace.h"
#include "client/credentials.h"
#include "client/id_names.h"
#include "client/vor_client.h"
#include "proto/security.pb.h"
#include "streams/consumer/commits.h"
#include "streams/consumer/consumer_topic_entry.h"
#include "streams/consumer/feed_buffer.h"
#include "streams/consumer/fetch_scheduler.h"
#include "streams/consumer/group_join.h"
#include "streams/consumer/heartbeats.h"
#include "streams/consumer/message_fetcher.h"
#include "streams/consumer/partition_map.h"
#include "streams/consumer/poll.h"
#include "streams/consumer/positions.h"
#include "streams/consumer/subscription_queue.h"
#include "streams/consumer/subscriptions.h"
#include "streams/consumer/topic_listing.h"
#include "streams/consumer/topic_refresher.h"

namespace vorn::fs {

size_t RpcBindingsAndVorClientHash::operator()(const RpcBindingsAndVorClient& key) const {
  size_t hash = std::hash<const void*>()(key.client);
  for (const RpcBinding* binding : key.bindings) {
    hash = hash * 31 + std::hash<const void*>()(binding);
  }
  return hash;
}

size_t RpcBindingAndVorClientHash::operator()(const RpcBindingAndVorClient& key) const {
  return std::hash<const void*>()(key.client) * 31 + std::hash<const void*>()(key.binding);
}

Listener* Listener::GetListener(const QuorelConfig* config, const IdentitySource& identity,
                                std::unique_ptr<ListenerCommitCallback> commitCallback,
                                Status* err) {
  auto* listener = new Listener(config, identity, std::move(commitCallback), err);
  if (err->ok() && GetDefaultVorClient() != nullptr) return listener;
  if (err->ok()) *err = Status(EINVAL);
  delete listener;
  return nullptr;
}

Listener::Listener(const QuorelConfig* config, const IdentitySource& identity,
                   std::unique_ptr<ListenerCommitCallback> commitCallback, Status* err)
    : QuorelClient(config, kConsumer, identity, err),
      commitCallback_(std::move(commitCallback)),
      groupId_(this->config().groupid.value_or("")),
      clientId_(this->config().clientid.value_or("")),
      clientIdHash_(this->config().clientidhash),
      subscriptions_(std::make_unique<Subscriptions>(*this)),
      partitionMap_(std::make_unique<PartitionMap>(*this)),
      topicRefreshers_(std::make_unique<TopicRefreshers>(*this)),
      topicListing_(std::make_unique<TopicListing>(*this)),
      positions_(std::make_unique<Positions>(*this)),
      commits_(std::make_unique<Commits>(*this)),
      poller_(std::make_unique<Poller>(*this)),
      fetchScheduler_(std::make_unique<FetchScheduler>(*this)),
      groupJoin_(std::make_unique<GroupJoin>(*this)),
      heartbeats_(std::make_unique<HeartbeatWork>(*this)),
      subscriptionQueue_(std::make_unique<SubscriptionWorkQueue>(*this)) {
  listenerId_ = GenerateGuidAsString();
  VORN_DEBUG(StreamsListener, "Set the listener id to %s", listenerId_);
  pid_ = static_cast<int32_t>(getpid());
  VorClient* client = GetDefaultVorClient();
  if (client != nullptr) {
    asyncSubscriptionCallbacks_ = client->async_subscription_callback_enabled().load();
  }
  if (clientId_.empty()) {
    if (client == nullptr) {
      VORN_ERROR(StreamsListener, "ListenerImpl: default client is invalid");
    } else {
      const ScopedIdentity as(this->identity());
      CredentialsMsg creds;
      if (const Status got = client->credentials().AddCredentials(&creds); !got.ok()) {
        VORN_ERROR(StreamsListener, "get creds failed, err:%lld",
                   static_cast<long long>(got.code()));
      } else {
        clientId_ = apiCommonGetUserName(creds.uid());
        clientIdHash_ = QuorelConfig::HashClientId(clientId_);
      }
    }
  }
  VORN_DEBUG(StreamsListener, "(client id %s) starting", clientId_);
  VORN_DEBUG(StreamsListener, "start consumer with CDCOpenFormatType %lld",
             static_cast<long long>(this->config().cdcopenformattype));
}

Listener::~Listener() {
  VORN_INFO(StreamsListener, "Closed ListenerImpl %llu",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}

}  // namespace vorn::fs
