#pragma once

#include <cstdio>
#include <string>

namespace vorn::test {

// Collects what is written to stdout or stderr while it lives. GoogleTest reports on stdout, so
// let a capture of that end before asserting.
class StreamCapture {
 public:
  explicit StreamCapture(FILE* stream);
  ~StreamCapture();

  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string Text() const;

 private:
  FILE* const stream_;
  FILE* const file_;
  const int original_;
};

// What `action` writes to the stream.
template <typename Action>
std::string Captured(FILE* stream, Action action) {
  const StreamCapture capture(stream);
  action();
  return capture.Text();
}

// What has reached the file behind a stream, even a nameless one.
std::string ContentOf(FILE* file);

}  // namespace vorn::test
