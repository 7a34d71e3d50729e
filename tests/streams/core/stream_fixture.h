#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proto/quorelserver.pb.h"
#include "standin/streams/streams_service.h"
#include "streams/core/quorel_client.h"
#include "streams/core/topic_meta_rows.h"
#include "support/cluster_test.h"

namespace vorn::fs {
class Arena;
class JsonRecord;
}  // namespace vorn::fs

namespace vorn::test {

// Returns once every job queued on the write queue before it has ended. A destroyed consumer is
// freed by such a job, which must end before the cluster goes.
void DrainWriteQueue();

// A stand-in cluster with the stream /apps/s1 (its four families, its tablets split where the test
// says) and a streams client of it.
class StreamTest : public ClusterTest {
 protected:
  explicit StreamTest(std::vector<std::string> split_keys = {},
                      standin::ClusterOptions options = {});

  fs::QuorelClient& streams();
  // Another client, which writes the topics, so that what it meets stays out of streams()'s cache.
  fs::QuorelClient& writer();
  // Makes the stream anew at `path`: a new table, whose old tablets are gone.
  fs::Fid MakeStream(const std::string& path, std::vector<std::string> split_keys = {});
  void RemoveStream(const std::string& path);

  // Writes the topic's metadata row: `partitions` partitions and the uniquifier, raising its update
  // sequence.
  void MakeTopic(const std::string& topic, int partitions, int32_t uniq = 1, bool deleted = false);

  // Writes a document of the caller's making as the row `key` of /apps/s1, whatever is stored,
  // through streams().
  void PlantDocument(std::string_view key,
                     const std::function<void(fs::JsonRecord&, fs::Arena&)>& fill);

  standin::StreamsService& stream_service() { return cluster_.streams(); }

  fs::Fid stream_fid_;

 private:
  std::unique_ptr<fs::QuorelClient> streams_;
  std::unique_ptr<fs::QuorelClient> writer_;
};

}  // namespace vorn::test
