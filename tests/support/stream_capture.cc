#include "support/stream_capture.h"

#include <unistd.h>

#include "base/check.h"
#include "base/files.h"

namespace vorn::test {

StreamCapture::StreamCapture(FILE* stream)
    : stream_(stream), file_(std::tmpfile()), original_(dup(fileno(stream))) {
  VORN_CHECK(file_ != nullptr && original_ >= 0);
  std::fflush(stream_);
  dup2(fileno(file_), fileno(stream_));
}

StreamCapture::~StreamCapture() {
  std::fflush(stream_);
  dup2(original_, fileno(stream_));
  close(original_);
  std::fclose(file_);
}

std::string StreamCapture::Text() const {
  std::fflush(stream_);
  return ContentOf(file_);
}

std::string ContentOf(FILE* file) {
  return fs::ReadWholeFile("/proc/self/fd/" + std::to_string(fileno(file))).value_or("");
}

}  // namespace vorn::test
