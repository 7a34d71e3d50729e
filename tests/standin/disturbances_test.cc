#include "standin/disturbances.h"

#include <gtest/gtest.h>

#include <optional>

#include "proto/fileserver.pb.h"
#include "proto/quorelserver.pb.h"
#include "standin/net/caller.h"
#include "standin/streams/streams_service.h"

namespace vorn::standin {
namespace {

// Sends to the first server of a disturbed cluster, on a new connection after each failure.
class Disturbed {
 public:
  Disturbed(uint64_t seed, uint64_t every, std::optional<Disturbances::Kind> only = std::nullopt)
      : disturbances(Disturbances::Start(cluster, seed, every, only)) {}

  template <typename Reply, typename Request>
  std::optional<Reply> Send(uint16_t procedure, Request request, std::string* payload = nullptr) {
    Credentials::OfProcess().CopyTo(request.mutable_creds());
    if (!caller_) caller_.emplace(cluster.server(0).endpoint());
    Reply reply;
    if (caller_->Call(fs::FileServerProgramId, procedure, request, &reply, {}, payload).ok()) {
      return reply;
    }
    caller_.reset();
    return std::nullopt;
  }

  // The bytes of the file, or nothing if the attempt failed openly.
  std::optional<std::string> Read() {
    fs::ReadFileRequest request;
    file_.CopyTo(request.mutable_fid());
    request.set_length(contents.size());
    request.set_byfid(true);
    return Read(request);
  }

  std::optional<std::string> Read(fs::ReadFileRequest request) {
    request.set_remote(true);
    std::string payload;
    const auto reply = Send<fs::ReadFileResponse>(fs::FileReadProc, request, &payload);
    if (!reply || reply->status() != 0) return std::nullopt;
    return payload;
  }

  Cluster cluster;
  const std::shared_ptr<const Disturbances> disturbances;
  const std::string contents = "what was stored";

 private:
  const fs::Fid file_ = cluster.files().MakeFile("/file", contents);
  std::optional<Caller> caller_;
};

TEST(Disturbances, FollowTheSeedAndNeverDamageAReadTwice) {
  const auto outcomes = [](uint64_t seed) {
    Disturbed disturbed(seed, 8);
    std::vector<std::optional<std::string>> reads(160);
    std::ranges::generate(reads, [&] { return disturbed.Read(); });

    for (int kind = 0; kind < Disturbances::kKinds; ++kind) {
      EXPECT_GT(disturbed.disturbances->count(static_cast<Disturbances::Kind>(kind)), 0)
          << disturbed.disturbances->Summary();
    }
    const auto damaged = [&](const auto& read) { return read && read != disturbed.contents; };
    EXPECT_EQ(std::ranges::count_if(reads, damaged), 1);
    EXPECT_TRUE(disturbed.cluster.cldb_node().running());
    return reads;
  };
  const auto first = outcomes(1);
  EXPECT_EQ(outcomes(1), first);
  EXPECT_NE(outcomes(2), first);
}

// A client repeats one damaged piece in a read, and cuts a read into pieces at 64 KiB in the first
// chunk and at the chunks' boundaries.
TEST(Disturbances, DamageOnlyOnePieceOfARead) {
  Disturbed disturbed(1, 1, Disturbances::kFlippedByte);
  const uint64_t chunk_size = 128 * 1024;
  FileView& files = disturbed.cluster.files();
  const fs::Fid file =
      files.MakeFile("/chunks", std::string(3 * chunk_size, 'x'), {.chunk_size = chunk_size});
  const auto chunks = files.Chunks("/chunks");
  const auto read = [&](const fs::Fid& fid, uint64_t offset, uint32_t length, bool again = false) {
    fs::ReadFileRequest request;
    fid.CopyTo(request.mutable_fid());
    request.set_offset(offset);
    request.set_length(length);
    if (again) request.set_dataretry(true);
    const std::optional<std::string> got = disturbed.Read(request);
    EXPECT_TRUE(got.has_value());
    return got == std::string(length, 'x') ? "right" : "damaged";
  };

  // Chunk 0 holds the file from 65536 on, at the same offsets.
  EXPECT_STREQ(read(file, 60000, 5536), "damaged");
  EXPECT_STREQ(read(file, 60000, 5536, /*again=*/true), "right");
  EXPECT_STREQ(read(file, 60000, 5536), "right");  // Repeated for another cause.
  EXPECT_STREQ(read(chunks.at(0), 65536, 65536), "right");
  EXPECT_STREQ(read(chunks.at(2), 0, 5000), "right");  // Beyond a chunk without data.

  // A read that begins elsewhere is a read of its own.
  EXPECT_STREQ(read(chunks.at(1), 8192, 1000), "damaged");
  EXPECT_STREQ(read(chunks.at(0), 70000, 1000), "damaged");
  EXPECT_EQ(disturbed.disturbances->count(Disturbances::kFlippedByte), 3);
}

TEST(Disturbances, NeverHideThatAChangeWasMade) {
  Disturbed disturbed(1, 2);
  const uint32_t root_cid = disturbed.cluster.root_volume().root_cid;
  int failures = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "d" + std::to_string(i);
    fs::MkdirRequest request;
    fs::Fid::VolumeRoot(root_cid).CopyTo(request.mutable_parent());
    request.set_name(name);
    disturbed.cluster.catalog().MoveMaster(root_cid, disturbed.cluster.server(0).id());

    const auto reply = disturbed.Send<fs::MkdirResponse>(fs::MkdirProc, request);
    const bool made = reply && reply->status() == 0;
    EXPECT_EQ(disturbed.cluster.files().Exists("/" + name), made) << name;
    failures += made ? 0 : 1;
  }
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, 40);
}

// The streams service is disturbed as the table service is, not by the file server's numbers: its
// busy status is EAGAIN, and only requests that may be sent again lose their replies.
TEST(Disturbances, DisturbTheStreamsServiceByItsOwnProcedures) {
  const auto disturb = [](Disturbances::Kind kind, uint16_t procedure) {
    Cluster cluster;
    const auto disturbances = Disturbances::Start(cluster, 1, 1, kind, StreamCall());
    Caller caller(cluster.server(0).endpoint());
    fs::MessageFetchRequest request;  // What it asks does not matter to the fault.
    fs::MessageFetchResponse reply;
    const fs::Status sent = caller.Call(fs::QuorelServerProgramId, procedure, request, &reply);
    // The reply's status, or the transport's failure.
    return std::pair{sent.ok() ? reply.status() : -sent.code(), disturbances->count(kind)};
  };
  EXPECT_EQ(disturb(Disturbances::kBusyStatus, fs::MessageFetchProc), std::pair(EAGAIN, 1ul));
  EXPECT_EQ(disturb(Disturbances::kLostReply, fs::MessageFetchProc).second, 1u);
  EXPECT_EQ(disturb(Disturbances::kLostReply, fs::InitPIDProc).second, 1u);
  // A join or a subscription sent twice is not the same as once.
  EXPECT_EQ(disturb(Disturbances::kLostReply, fs::QuorelJoinGroupProc).second, 0u);
  EXPECT_EQ(disturb(Disturbances::kLostReply, fs::ListenerSubscriptionProc).second, 0u);
}

}  // namespace
}  // namespace vorn::standin
