#include "security/security_log.h"

#include <ctime>

#include "base/clock.h"
#include "base/environment.h"
#include "base/local_time.h"

namespace vorn::fs {

int SecurityLogLevel() {
  static const int level = [] {
    const std::optional<std::string> setting = GetEnv("VORN_SECURITY_LOGLEVEL");
    if (setting == "2") return 2;
    return setting == "1" ? 1 : 0;
  }();
  return level;
}

std::string LocalTimeText(int fraction_digits) {
  constexpr int64_t kMicrosPerSecond = 1'000'000;
  const int64_t micros = Clock::WallMicros();
  const time_t seconds = micros / kMicrosPerSecond;
  tm local{};
  vorn_localtime_r(&seconds, &local);

  char date[32] = "";
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local);
  const std::string fraction = StrFormat("%06d", micros % kMicrosPerSecond);
  return StrFormat("%s,%s", date, fraction.substr(0, fraction_digits));
}

}  // namespace vorn::fs
