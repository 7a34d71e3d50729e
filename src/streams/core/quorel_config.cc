#include "streams/core/quorel_config.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "base/murmur_hash.h"
#include "proto/quorelserver.pb.h"
#include "streams/core/quorel_defaults.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kClientIdSeed = 0x7fffffff;
constexpr int32_t kLeastRpcTimeoutMs = 30000;
constexpr int32_t kLargestMessage = 1000000000;
constexpr size_t kLongestInt64 = 19;
constexpr size_t kLongestInt32 = 10;
constexpr size_t kPrintedText = 127;

bool AllDigits(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The digits' value, or false when it passes `limit`.
bool DigitsValue(const char* text, size_t length, uint64_t limit, uint64_t* value) {
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

Status SetText(const char* value, std::optional<std::string>* field) {
  *field = value;
  return Status::Ok();
}

const char* OffsetResetName(int32_t value) {
  switch (value) {
    case 0:
      return "none";
    case 1:
      return "latest";
    case 2:
      return "earliest";
    default:
      return "invalid";
  }
}

void PrintLine(const std::string& key, const std::string& value) {
  std::printf("%s: \t%s\n", key.c_str(), value.c_str());
}

std::string Printed(const std::optional<std::string>& text) {
  return text.has_value() ? text->substr(0, kPrintedText) : "(null)";
}

std::string Printed(bool value) { return value ? "true" : "false"; }
std::string Printed(int64_t value) { return std::to_string(value); }
std::string Printed(int32_t value) { return std::to_string(value); }

}  // namespace

QuorelConfig::QuorelConfig() : QuorelMagic(kConfig), clientidhash(HashClientId(std::nullopt)) {}

QuorelConfig::QuorelConfig(const QuorelConfig& other) : QuorelConfig() {
  clientid = other.clientid;
  rpctimeout = other.rpctimeout;
  hardmount = other.hardmount;
  parallelflushersperpartition = other.parallelflushersperpartition;
  enableidempotence = other.enableidempotence;
  buffermemory = other.buffermemory;
  buffertime = other.buffertime;
  metadatamaxage = other.metadatamaxage;
  producerdefaultstream = other.producerdefaultstream;
  maxmessagesize = other.maxmessagesize;
  groupid = other.groupid;
  autocommitenabled = other.autocommitenabled;
  autocommitinterval = other.autocommitinterval;
  fetchmsgmaxbytesperpartition = other.fetchmsgmaxbytesperpartition;
  fetchmsgmaxbytes = other.fetchmsgmaxbytes;
  fetchminbytes = other.fetchminbytes;
  fetchmaxwaitms = other.fetchmaxwaitms;
  autooffsetreset = other.autooffsetreset;
  consumerdefaultstream = other.consumerdefaultstream;
  negativeoffsetoneof = other.negativeoffsetoneof;
  maxpollrecords = other.maxpollrecords;
  cdcopenformattype = other.cdcopenformattype;
  clientidhash = HashClientId(clientid);
  metadatarefreshinterval = RefreshIntervalFor(metadatamaxage);
}

uint64_t QuorelConfig::HashClientId(const std::optional<std::string>& id) {
  return MurmurHash64A(id.has_value() ? std::string_view(*id) : std::string_view(), kClientIdSeed);
}

int64_t QuorelConfig::RefreshIntervalFor(int64_t max_age_ms) {
  static constexpr int64_t kFromAge = 100000;
  static constexpr int64_t kShortest = 10000;
  return max_age_ms >= kFromAge ? max_age_ms / 10 : kShortest;
}

void QuorelConfig::set_clientid(std::optional<std::string> id) {
  clientid = std::move(id);
  clientidhash = HashClientId(clientid);
}

void QuorelConfig::set_metadatamaxage(int64_t ms) {
  metadatamaxage = ms;
  metadatarefreshinterval = RefreshIntervalFor(ms);
}

Status QuorelConfig::GetBool(const char* text, bool* out) {
  if (strcasecmp(text, "true") == 0) {
    *out = true;
  } else if (strcasecmp(text, "false") == 0) {
    *out = false;
  } else {
    return Status(EINVAL);
  }
  return Status::Ok();
}

Status QuorelConfig::GetInt64(const char* text, int64_t* out) {
  const size_t length = std::strlen(text);
  if (length > kLongestInt64) {
    std::fprintf(stderr, "QuorelConfig::GetInt64 %s cannot be a long\n", text);
    return Status(EINVAL);
  }
  if (!AllDigits(text, length)) return Status(EINVAL);
  uint64_t value = 0;
  if (!DigitsValue(text, length, INT64_MAX, &value)) {
    std::fprintf(stderr, "QuorelConfig::GetInt64 value %s, negative value not allowed\n", text);
    return Status(EINVAL);
  }
  *out = static_cast<int64_t>(value);
  return Status::Ok();
}

Status QuorelConfig::GetInt32(const char* text, int32_t* out) {
  const size_t length = std::strlen(text);
  if (length <= kLongestInt32 && !AllDigits(text, length)) return Status(EINVAL);
  uint64_t value = 0;
  if (length > kLongestInt32 || !DigitsValue(text, length, INT32_MAX, &value)) {
    std::fprintf(stderr, "QuorelConfig::GetInt32 %s cannot be an int\n", text);
    return Status(EINVAL);
  }
  *out = static_cast<int32_t>(value);
  return Status::Ok();
}

Status QuorelConfig::SetConfigParam(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) {
    std::fprintf(stderr, "QuorelConfig::SetConfigParam param %s, value %s cannot be NULL\n",
                 name != nullptr ? name : "(null)", value != nullptr ? value : "(null)");
    return Status(EINVAL);
  }
  if (*name == '\0' || *value == '\0') {
    std::fprintf(stderr, "QuorelConfig::SetConfigParam param %s, value %s cannot be empty string\n",
                 name, value);
    return Status(EINVAL);
  }
  const QuorelConfigDefaults& keys = quorelConfigDefaults();
  using Setter = std::function<Status()>;
  const std::pair<const std::string&, Setter> table[] = {
      {keys.clientid(),
       [&] {
         set_clientid(std::string(value));
         return Status::Ok();
       }},
      {keys.rpctimeout(),
       [&] {
         int32_t ms = 0;
         VORN_TRY(GetInt32(value, &ms));
         if (ms < kLeastRpcTimeoutMs) {
           std::fprintf(stderr,
                        "QuorelConfig::SetConfigParam param %s, invalid value %d, must be atleast "
                        "%d\n",
                        name, ms, kLeastRpcTimeoutMs);
           return Status(EINVAL);
         }
         rpctimeout = ms;
         return Status::Ok();
       }},
      {keys.hardmount(), [&] { return GetBool(value, &hardmount); }},
      {keys.parallelflushersperpartition(),
       [&] { return GetBool(value, &parallelflushersperpartition); }},
      {keys.buffermemory(), [&] { return GetInt64(value, &buffermemory); }},
      {keys.buffertime(), [&] { return GetInt64(value, &buffertime); }},
      {keys.metadatamaxage(),
       [&] {
         int64_t ms = 0;
         VORN_TRY(GetInt64(value, &ms));
         set_metadatamaxage(ms);
         return Status::Ok();
       }},
      {keys.producerdefaultstream(), [&] { return SetText(value, &producerdefaultstream); }},
      {keys.maxmessagesize(),
       [&] {
         int32_t bytes = 0;
         VORN_TRY(GetInt32(value, &bytes));
         if (bytes > kLargestMessage) {
           std::fprintf(stderr,
                        "QuorelConfig::SetConfigParam param %s, invalid value %d, must be atmost "
                        "%d\n",
                        name, bytes, kLargestMessage);
           return Status(EINVAL);
         }
         maxmessagesize = bytes;
         return Status::Ok();
       }},
      {keys.groupid(), [&] { return SetText(value, &groupid); }},
      {keys.autocommitenabled(), [&] { return GetBool(value, &autocommitenabled); }},
      {keys.autocommitinterval(), [&] { return GetInt64(value, &autocommitinterval); }},
      {keys.fetchmsgmaxbytesperpartition(),
       [&] { return GetInt32(value, &fetchmsgmaxbytesperpartition); }},
      {keys.fetchmsgmaxbytes(), [&] { return GetInt32(value, &fetchmsgmaxbytes); }},
      {keys.fetchminbytes(), [&] { return GetInt32(value, &fetchminbytes); }},
      {keys.autooffsetreset(),
       [&] {
         static constexpr const char* kWords[] = {"none", "latest", "earliest"};
         for (int32_t i = 0; i < 3; ++i) {
           if (std::strcmp(value, kWords[i]) == 0) {
             autooffsetreset = i;
             return Status::Ok();
           }
         }
         std::fprintf(stderr,
                      "QuorelConfig::SetAutoOffsetReset %s is invalid (latest/earliest/none)\n",
                      value);
         return Status(EINVAL);
       }},
      {keys.consumerdefaultstream(), [&] { return SetText(value, &consumerdefaultstream); }},
      {keys.negativeoffsetoneof(), [&] { return GetBool(value, &negativeoffsetoneof); }},
      {keys.maxpollrecords(), [&] { return GetInt32(value, &maxpollrecords); }},
  };
  for (const auto& [key, set] : table) {
    if (key == name) return set();
  }
  std::fprintf(stderr, "QuorelConfig invalid param_name %s (value %s)\n", name, value);
  return Status(EINVAL);
}

void QuorelConfig::Print() const {
  const QuorelConfigDefaults& keys = quorelConfigDefaults();
  std::printf("***** Printing StreamsConfiguration *****\n");
  PrintLine(keys.clientid(), Printed(clientid));
  PrintLine(keys.rpctimeout(), Printed(rpctimeout));
  PrintLine(keys.hardmount(), Printed(hardmount));
  PrintLine(keys.parallelflushersperpartition(), Printed(parallelflushersperpartition));
  PrintLine(keys.buffermemory(), Printed(buffermemory));
  PrintLine(keys.buffertime(), Printed(buffertime));
  PrintLine(keys.metadatamaxage(), Printed(metadatamaxage));
  PrintLine(keys.producerdefaultstream(), Printed(producerdefaultstream));
  PrintLine(keys.maxmessagesize(), Printed(maxmessagesize));
  PrintLine(keys.groupid(), Printed(groupid));
  PrintLine(keys.autocommitenabled(), Printed(autocommitenabled));
  PrintLine(keys.autocommitinterval(), Printed(autocommitinterval));
  PrintLine(keys.fetchmsgmaxbytesperpartition(), Printed(fetchmsgmaxbytesperpartition));
  PrintLine(keys.fetchminbytes(), Printed(fetchminbytes));
  PrintLine(keys.autooffsetreset(), OffsetResetName(autooffsetreset));
  PrintLine(keys.consumerdefaultstream(), Printed(consumerdefaultstream));
  std::printf("***** Done printing StreamsConfiguration *****\n");
  std::fflush(stdout);
}

}  // namespace vorn::fs
