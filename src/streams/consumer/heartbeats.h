#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "base/clock.h"
#include "base/fid.h"
#include "dispatch/mutex.h"

namespace vorn::fs {

class HeartbeatResponse;
class JoinGroupInfo;
class Listener;
class RpcBinding;
class SubscrWorkQueue;
class VorClient;

// A heartbeat that a consumer sends a meta server now and then on the process write queue, at most
// one at a time. Failures only count: after kMissedHBThreshold of them in a row (or at once on
// ENOENT, the server no longer knowing the consumer) each further one makes the consumer find its
// streams or its meta server again. Guarded by the consumer's lock; held by shared ownership, and
// a queued heartbeat holds its item.
class MetaServerHBWorkItem : public std::enable_shared_from_this<MetaServerHBWorkItem> {
 public:
  static constexpr int32_t kMissedHBThreshold = 10;

  MetaServerHBWorkItem(Listener& listener, RpcBinding* binding, VorClient& client)
      : listener_(listener), binding_(binding), client_(&client) {}
  virtual ~MetaServerHBWorkItem() = default;
  MetaServerHBWorkItem(const MetaServerHBWorkItem&) = delete;
  MetaServerHBWorkItem& operator=(const MetaServerHBWorkItem&) = delete;

  // Lock held. Queues one heartbeat; false when one is queued or running already.
  bool EnqueuHeartbeat();
  bool enqueued() const { return enqueued_; }
  int32_t missedHeartbeats() const { return missedHeartbeats_; }
  RpcBinding* binding() const { return binding_; }
  VorClient& client() const { return *client_; }

 protected:
  // On a write-queue thread, without any lock.
  static void sendHeartbeat(MetaServerHBWorkItem& item);
  virtual void SendHeartbeat() = 0;
  // Lock held: the heartbeat has ended; wakes a closing consumer that waits for it.
  void Done();
  // Lock held: counts a failure; true when it calls for finding the server side again.
  bool CountFailure(int error);

  Listener& listener_;
  RpcBinding* binding_;
  VorClient* client_;
  int32_t missedHeartbeats_ = 0;
  bool enqueued_ = false;
};

// The heartbeat of the streams that one meta server serves, for a group member: the replies carry
// each stream's changed assignments, which become update work of the stream's queue.
class SubscriberHBWorkItem final : public MetaServerHBWorkItem {
 public:
  // Twice the heartbeat thread's period: a good heartbeat sent longer than this after the good one
  // before it is a lapse, as a failed one is.
  static constexpr Duration kHeartbeatLapse = Seconds(2);

  // Lock held. Makes the item of (client, binding) and enters it in the consumer's table.
  static std::shared_ptr<SubscriberHBWorkItem> Create(Listener& listener, RpcBinding* binding,
                                                      VorClient& client);
  SubscriberHBWorkItem(Listener& listener, RpcBinding* binding, VorClient& client);
  ~SubscriberHBWorkItem() override;

  // Lock held. Registers the stream of `queue` by its table's id; an id already registered keeps
  // its queue, which is returned.
  SubscrWorkQueue* AddStream(const std::shared_ptr<SubscrWorkQueue>& queue);
  // Lock held. The last stream to go takes the item out of the consumer's table; a heartbeat that
  // is queued still finishes.
  void RemoveStream(SubscrWorkQueue& queue);
  int32_t nStreams() const { return static_cast<int32_t>(streams_.size()); }

 private:
  void SendHeartbeat() override;
  // Both locks held: the stream entries of a good reply.
  void ApplyReply(MutexLock& lock, const HeartbeatResponse& reply);

  // Lock held: counts a lapse of this member's heartbeats, after which the coordinator may have
  // given its partitions to others without its hearing of it.
  void CountLapse();

  std::map<Fid, std::shared_ptr<SubscrWorkQueue>> streams_;  // By the stream table's id.
  bool deleting_ = false;
  // When the last heartbeat that got through was sent.
  MonoTime lastSent_;
};

// The heartbeat of a consumer that joined a group; its replies tell the application to rejoin or
// that the group has formed.
class JoinerHBWorkItem final : public MetaServerHBWorkItem {
 public:
  JoinerHBWorkItem(Listener& listener, RpcBinding* binding, VorClient& client);

  // Lock held: the group's meta server has moved.
  void Repoint(RpcBinding* binding, VorClient& client);

  static bool NeedOnJoinNotification(int status);
  static bool NeedOnRejoinNotification(int status);

 private:
  void SendHeartbeat() override;
  // Lock held, released around the call-back.
  void CheckAndInvokeJoinCallback(MutexLock& lock, const JoinGroupInfo& info);
};

// The consumer's side of the join call-backs.
class HeartbeatWork {
 public:
  explicit HeartbeatWork(Listener& listener) : listener_(listener) {}
  HeartbeatWork(const HeartbeatWork&) = delete;
  HeartbeatWork& operator=(const HeartbeatWork&) = delete;

  // Lock held, released around the call: the join call-back's OnJoin or OnRejoin, unless the
  // consumer is closed or has none.
  void InvokeJoinCallback(MutexLock& lock, const JoinGroupInfo& info, bool isJoin);

 private:
  Listener& listener_;
};

}  // namespace vorn::fs
