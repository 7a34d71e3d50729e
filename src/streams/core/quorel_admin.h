#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"
#include "base/status.h"
#include "security/identity.h"
#include "streams/core/quorel_client.h"

namespace vorn::fs {

class ColumnFamilyAttr;
class CredentialsMsg;
class QuorelStreamDescriptor;
class QuorelTopicMetaEntry;
class TopicFeedStatInfo;
class TopicFeedStatResponse;

// The administration handle of the streams client: creates streams (a pre-split table with the
// stream attributes, four families and their access entries) and manages the topics of existing
// ones. Every topic operation acts as the handle's identity, opens its stream uncached and
// releases it with its result. Codes: EINVAL for names, descriptors and counts refused here,
// EEXIST for an existing stream, ENOENT for a topic marked deleted; those of the calls below as
// they come.
//
// Thread-safe: operations share only the client core's state.
class QuorelAdmin : public QuorelClient {
 public:
  // Null when the client core cannot be made; `err` then says why.
  static std::unique_ptr<QuorelAdmin> GetAdmin(const QuorelConfig* config,
                                               const IdentitySource& identity, Status* err);

  QuorelAdmin(const QuorelConfig* config, const IdentitySource& identity, Status* err)
      : QuorelClient(config, 0, identity, err) {}
  ~QuorelAdmin() override;

  // Creates the stream `path`, acting as `user` when given, else as the handle's identity.
  Status CreateStream(std::string_view path, const QuorelStreamDescriptor* descriptor,
                      const Identity* user = nullptr);

  // `partitions` must be at least 1; the second form takes the stream's default.
  Status CreateTopic(std::string_view full_name, int32_t partitions, int32_t timestamp_type);
  Status CreateTopic(std::string_view full_name, int32_t timestamp_type);
  // Raises the partition count to `partitions` (0: unchanged) and sets the timestamp type
  // (NoTimestampType: unchanged). The same count as now writes only a changed type.
  Status EditTopic(std::string_view full_name, bool act_as_user, int32_t partitions,
                   int32_t timestamp_type);
  // Marks the topic deleted; its row stays.
  Status DeleteTopic(std::string_view full_name);
  // Asks the servers to log-compact the topic; EINVAL when the stream does not compact.
  Status CompactTopic(std::string_view full_name);
  // The topic's entry, a deleted one included, with its log-compaction statistics.
  Status GetTopicMetaEntry(std::string_view full_name, QuorelTopicMetaEntry* out);
  // Statistics of one partition (0 to 0xfff, else EINVAL); with `tail_only`, of its end alone.
  Status StatTopicFeed(std::string_view full_name, int32_t partition, bool tail_only,
                       TopicFeedStatInfo* out);
  // Statistics of every partition that the tablet holds.
  Status StatFeedsOnTablet(std::string_view stream_path, const Fid& tablet,
                           TopicFeedStatResponse* out);

  // The six access entries of a family of a new stream, for the user of `creds` where the
  // descriptor names nobody.
  static void AddCfAces(const std::string& family, ColumnFamilyAttr* attr,
                        const QuorelStreamDescriptor& descriptor, const CredentialsMsg& creds);
  // The union of two access expressions, in postfix form.
  static std::string MergeAces(const std::string& a, const std::string& b);

 private:
  Status CreateStreamAs(std::string_view path, const QuorelStreamDescriptor* descriptor);
};

}  // namespace vorn::fs
