/*
 * Turns trace times into text, reusing both the last stamp and the last local hour. The long and
 * the short stamp share lastSecond_, so each call affects whether the next one has anything to do.
 */
#include "base/trace/time_cache.h"

#include "base/format.h"
#include "base/local_time.h"

namespace vorn::fs {

bool TimeCache::FormatTime(TraceTime time) {
  // The stamp shows four decimals: 123456 microseconds become 1234.
  const uint32_t units = time.micros / 100;
  if (lastSecond_ == time.seconds && textUnits_ == units) return false;

  const tm local = GetLocalTime(time.seconds);
  text_.clear();
  StrAppendFormat(&text_, "%04u-%02u-%02u %02u:%02u:%02u,%04lu", local.tm_year + int64_t{1900},
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  units);
  lastSecond_ = time.seconds;
  textUnits_ = units;
  return true;
}

std::string TimeCache::FormatShortTime(TraceTime time) {
  if (lastSecond_ == time.seconds) return "";

  lastSecond_ = time.seconds;
  // text_ no longer belongs to lastSecond_, so without this reset FormatTime could take an old
  // stamp for the current one.
  textUnits_.reset();
  const tm local = GetLocalTime(time.seconds);
  return StrFormat("%02u:%02u:%02u ", local.tm_hour, local.tm_min, local.tm_sec);
}

tm TimeCache::GetLocalTime(int64_t seconds) {
  // Unsigned, so that a time before the cached hour counts as far behind it.
  const auto sinceHour = [&] { return static_cast<uint64_t>(seconds) - *hourStart_; };
  if (!hourStart_ || sinceHour() >= 3600) {
    const time_t moment = seconds;
    if (vorn_localtime_r(&moment, &hour_) == nullptr) hour_ = {};
    // Going back by the local minutes and seconds finds the start of the local hour, even where
    // the zone is offset by a fraction of an hour. At 12:34:56 that is 2096 seconds back.
    hourStart_ = seconds - (hour_.tm_min * 60 + hour_.tm_sec);
  }

  tm local = hour_;
  local.tm_min = static_cast<int>(sinceHour() / 60);
  local.tm_sec = static_cast<int>(sinceHour() % 60);
  return local;
}

}  // namespace vorn::fs
