#include "api/jni/fs/init_params.h"

#include <array>
#include <atomic>
#include <string>
#include <variant>

#include "api/jni/support/java_values.h"
#include "api/jni/support/local_ref.h"
#include "base/trace.h"

namespace vorn::fs::jni {
namespace {

using Params = VorClientInitParams;

// Where a Java field goes. An int field may fill a 64-bit member.
using Member = std::variant<bool Params::*, int Params::*, int64_t Params::*, std::string Params::*,
                            std::optional<std::string> Params::*>;

struct JavaField {
  const char* name;
  Member member;
  std::atomic<jfieldID> id = nullptr;  // Kept once found.
};

// In the order in which they are looked up.
constinit std::array<JavaField, 48> g_fields = {{
    {"allTrace", &Params::allTrace},
    {"aggregateWrites", &Params::aggregateWrites},
    {"dbPutBufSize", &Params::dbPutBufSize},
    {"dbPutThresholdMB", &Params::dbPutThresholdMB},
    {"dbPutThresholdSec", &Params::dbPutThresholdSec},
    {"dbTableSchemaTTLMillis", &Params::dbTableSchemaTTLMillis},
    {"dbTabletMapTTLMillis", &Params::dbTabletMapTTLMillis},
    {"dbTableCacheMaxLruSizeMB", &Params::dbTableCacheMaxLruSizeMB},
    {"dbTableCacheMaxSizeMB", &Params::dbTableCacheMaxSizeMB},
    {"disableLocalIO", &Params::disableLocalIO},
    {"rpcServerSelectFuncType", &Params::rpcServerSelectFuncType},
    {"memPoolSize", &Params::memPoolSize},
    {"numWriters", &Params::numWriters},
    {"tabletLruLimitKB", &Params::tabletLruLimitKB},
    {"readBuffering", &Params::readBuffering},
    {"hardMount", &Params::hardMount},
    {"setSeperateAuditPath", &Params::setSeperateAuditPath},
    {"rpcTimeoutSec", &Params::rpcTimeoutSec},
    {"connectTimeout", &Params::connectTimeout},
    {"useSingleYfsPort", &Params::useSingleYfsPort},
    {"slowOpsThreshold", &Params::slowOpsThreshold},
    {"spoofedGid", &Params::spoofedGid},
    {"spoofedGroup", &Params::spoofedGroup},
    {"spoofedUid", &Params::spoofedUid},
    {"spoofedUser", &Params::spoofedUser},
    {"blQueueSizeMB", &Params::blQueueSizeMB},
    {"blFlags", &Params::blFlags},
    {"numThreadPoolThreads", &Params::numThreadPoolThreads},
    {"maxThreadPoolQueueSize", &Params::maxThreadPoolQueueSize},
    {"maxThreadPoolBatchSize", &Params::maxThreadPoolBatchSize},
    {"highPriThreadPoolThreads", &Params::highPriThreadPoolThreads},
    {"dbAsyncWorkThreads", &Params::dbAsyncWorkThreads},
    {"idleFlusherEnabled", &Params::idleFlusherEnabled},
    {"idleFlusherTimeout", &Params::idleFlusherTimeout},
    {"resolveUserAtServer", &Params::resolveUserAtServer},
    {"flushUnaligned", &Params::flushUnaligned},
    {"bindRetries", &Params::bindRetries},
    {"uidCacheTimeoutSeconds", &Params::uidCacheTimeoutSeconds},
    {"flushInline", &Params::flushInline},
    {"disableDirentCache", &Params::disableDirentCache},
    {"ticketRefreshInterval", &Params::ticketRefreshInterval},
    {"shuffleCldbBindings", &Params::shuffleCldbBindings},
    {"disableRdmaTransport", &Params::disableRdmaTransport},
    {"bindingInactiveThreshold", &Params::bindingInactiveThreshold},
    {"highMemoryThresholdPercentageToDie", &Params::highMemoryThresholdPercentageToDie},
    {"ssoTokenPath", &Params::ssoTokenPath},
    {"asyncSubscriptionCallbackEnabled", &Params::asyncSubscriptionCallbackEnabled},
    {"scanPrefetchBytes", &Params::scanPrefetchBytes},
}};

const char* SignatureOf(const Member& member) {
  struct Visitor {
    const char* operator()(bool Params::*) const { return "Z"; }
    const char* operator()(int Params::*) const { return "I"; }
    const char* operator()(int64_t Params::*) const { return "I"; }
    const char* operator()(std::string Params::*) const { return "Ljava/lang/String;"; }
    const char* operator()(std::optional<std::string> Params::*) const {
      return "Ljava/lang/String;";
    }
  };
  return std::visit(Visitor(), member);
}

void LogMissing(const char* name) {
  const std::string_view field = name;
  if (field == "allTrace") {
    VORN_ERROR(Client, "VorClientInitParams: Unable to get the allTrace fieldID from Java");
  } else if (field == "setSeperateAuditPath") {
    VORN_ERROR(Client, "VorClientInitParams: Unable to get setSeperateAuditPathfieldID from Java");
  } else {
    VORN_ERROR(Client, "VorClientInitParams: Unable to get %s fieldID from Java", name);
  }
}

// A field whose id the class lacks is looked up again by the next reading.
jfieldID IdOf(JNIEnv* env, jclass paramsClass, JavaField& field) {
  if (const jfieldID known = field.id.load(std::memory_order_acquire)) return known;
  const jfieldID found = env->GetFieldID(paramsClass, field.name, SignatureOf(field.member));
  if (found == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  field.id.store(found, std::memory_order_release);
  return found;
}

void Read(JNIEnv* env, jobject object, jfieldID id, Params& params, const Member& member) {
  struct Visitor {
    void operator()(bool Params::*to) const { params.*to = env->GetBooleanField(object, id); }
    void operator()(int Params::*to) const { params.*to = env->GetIntField(object, id); }
    void operator()(int64_t Params::*to) const { params.*to = env->GetIntField(object, id); }
    void operator()(std::string Params::*to) const {
      if (std::optional<std::string> text = Text()) params.*to = std::move(*text);
    }
    void operator()(std::optional<std::string> Params::*to) const { params.*to = Text(); }

    std::optional<std::string> Text() const {
      const LocalRef string(env, static_cast<jstring>(env->GetObjectField(object, id)));
      return string ? ReadString(env, string.get()) : std::nullopt;
    }

    JNIEnv* env;
    jobject object;
    jfieldID id;
    Params& params;
  };
  std::visit(Visitor{env, object, id, params}, member);
}

}  // namespace

VorClientInitParams ReadInitParams(JNIEnv* env, jobject object) {
  VorClientInitParams params;
  if (object == nullptr) return params;

  const LocalRef paramsClass(env, env->GetObjectClass(object));
  if (!paramsClass) {
    VORN_ERROR(Client,
               "VorClientInitParams: Unable to get the VorClientInitParams class from Java");
    return params;
  }
  for (JavaField& field : g_fields) {
    const jfieldID id = IdOf(env, paramsClass.get(), field);
    if (id == nullptr) {
      LogMissing(field.name);
      return params;
    }
    Read(env, object, id, params, field.member);
  }
  return params;
}

}  // namespace vorn::fs::jni
