#include "file/inode/file_time.h"

#include "proto/common.pb.h"

namespace vorn::fs {
namespace {

constexpr uint64_t kMillisPerSecond = 1000;
constexpr uint64_t kTicksPerMilli = 10;

}  // namespace

uint64_t FileTimeToMillis(const FileTimeMsg& time) {
  return time.sec() * kMillisPerSecond + time.husec() / kTicksPerMilli;
}

void MillisToFileTime(uint64_t millis, FileTimeMsg* time) {
  time->set_sec(static_cast<uint32_t>(millis / kMillisPerSecond));
  time->set_husec(static_cast<uint32_t>(millis % kMillisPerSecond * kTicksPerMilli));
}

}  // namespace vorn::fs
