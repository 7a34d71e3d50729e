#include "support/log_capture.h"

#include "base/check.h"
#include "base/trace/gtrace.h"
#include "support/stream_capture.h"

namespace vorn::test {
namespace {

void Redirect(FILE* stream) {
  fs::GT.load()->ForEachBuffer([&](fs::GTraceSingleThread& buffer) {
    buffer.FlushOutput();
    buffer.SetFile(stream, false);
  });
}

}  // namespace

LogCapture::LogCapture() : stream_(std::tmpfile()) {
  VORN_CHECK(stream_ != nullptr);
  fs::InitGT().IgnoreError();
  Redirect(stream_);
}

LogCapture::LogCapture(fs::Module moduleId, fs::TraceLevel level) : LogCapture() {
  fs::SetModuleLevel(moduleId, level);
}

LogCapture::~LogCapture() {
  Redirect(stderr);
  std::fclose(stream_);
}

std::string LogCapture::Text() const {
  fs::GT.load()->ForEachBuffer(&fs::GTraceSingleThread::FlushOutput);
  return ContentOf(stream_);
}

}  // namespace vorn::test
