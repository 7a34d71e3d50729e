#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/status.h"
#include "streams/core/quorel_magic.h"

namespace vorn::fs {

// The settings of a streams producer, consumer or administration client. A C caller makes one with
// its defaults, sets keys one at a time by name and value text, and hands it to a client, which
// keeps a copy of its own. The key names are those of the configuration defaults message.
//
// Not locked: filled by one thread, then copied.
class QuorelConfig : public QuorelMagic {
 public:
  QuorelConfig();
  QuorelConfig(const QuorelConfig& other);
  QuorelConfig& operator=(const QuorelConfig&) = delete;
  ~QuorelConfig() override = default;

  // One setting from a key name and a value text. EINVAL on any refusal, with the setting as it
  // was; the refusals that say why write one line to standard error.
  Status SetConfigParam(const char* name, const char* value);

  // The settings, to standard output.
  void Print() const;

  // The parse rules of the setter, on their own. EINVAL leaves `out` as it was.
  static Status GetBool(const char* text, bool* out);
  static Status GetInt64(const char* text, int64_t* out);
  static Status GetInt32(const char* text, int32_t* out);

  // For the Java doors of the producer and consumer, which set fields without the setter's checks.
  void set_clientid(std::optional<std::string> id);
  void set_metadatamaxage(int64_t ms);

  // Unset texts are nullopt.
  std::optional<std::string> clientid;
  uint64_t clientidhash;
  int32_t rpctimeout = 300000;  // Milliseconds.
  bool hardmount = true;
  bool parallelflushersperpartition = true;
  bool enableidempotence = false;
  int64_t buffermemory = 33554432;
  int64_t buffertime = 3000;
  int64_t metadatamaxage = 300000;
  std::optional<std::string> producerdefaultstream;
  int32_t maxmessagesize = 1048576;
  std::optional<std::string> groupid;
  bool autocommitenabled = true;
  int64_t autocommitinterval = 1000;
  int32_t fetchmsgmaxbytesperpartition = 1048576;
  int32_t fetchmsgmaxbytes = 52428800;
  int32_t fetchminbytes = 1;
  int32_t fetchmaxwaitms = 500;
  int32_t autooffsetreset = 1;  // 0 none, 1 latest, 2 earliest.
  std::optional<std::string> consumerdefaultstream;
  int64_t metadatarefreshinterval = 30000;
  bool negativeoffsetoneof = false;
  int32_t maxpollrecords = -1;
  int32_t cdcopenformattype = 0;

  // MurmurHash64A of the client id with the streams seed.
  static uint64_t HashClientId(const std::optional<std::string>& id);
  // metadatamaxage / 10 from 100000 on, else 10000.
  static int64_t RefreshIntervalFor(int64_t max_age_ms);
};

}  // namespace vorn::fs
