/*
 * Turns log calls into entries and writes them to one stream, at once or by way of memory. Gtrace
 * and GtraceText build an entry without the lock; FlushEntry then takes it, stamps the time and
 * either prints the entry or appends it to the newest buffer. WriteOut empties the buffers through
 * PrintEntry, which also decides the line's form and when to rotate the log. `buffers_` holds at
 * least one buffer whenever the lock is free, and the calls to back() rely on that.
 */
#include "base/trace/gtrace_single_thread.h"

#include <algorithm>
#include <ranges>

#include "base/strings.h"
#include "base/trace/file_ids.h"

namespace vorn::fs {
namespace {

constexpr uint32_t kMinBufferSize = 1024;
constexpr uint32_t kWordSize = sizeof(uint64_t);

// Whole words, and few enough that four slots fit an entry.
uint32_t SlotSizeFor(uint32_t stringSize) {
  // With words of 8 bytes, 100 gives 12 words or 96 bytes, 5 is raised to one word, and 1000 is
  // cut to 255 / 4 = 63 words or 504 bytes.
  return std::clamp<uint32_t>(stringSize / kWordSize, 1, Entry::kMaxWords / 4) * kWordSize;
}

}  // namespace

constinit std::atomic<bool> GTraceSingleThread::debugTraceEnabled_{false};

GTraceSingleThread::GTraceSingleThread(TraceMode mode) : mode_(mode) {
  SetBufferSize(TraceOptions().bufferSize);
}

Status GTraceSingleThread::Initialize(const TraceOptions& options) {
  debugTraceEnabled_ = false;

  const std::lock_guard lock(mutex_);
  slotSize_ = SlotSizeFor(options.stringSize);
  mode_ = options.mode;
  header_.reset();
  time_ = {};
  // Entries still in here are dropped: their string slots have the old size, while PrintData is
  // given the current one.
  buffers_.clear();
  SetBufferSize(std::max(options.bufferSize, kMinBufferSize));
  stream_.UseStandardStream(options.standardOutput);
  return options.logFile ? stream_.Open(*options.logFile, options.logBudgetMiB) : Status::Ok();
}

void GTraceSingleThread::SetHeader(const TraceHeader& header) {
  const std::lock_guard lock(mutex_);
  header_ = header;
}

void GTraceSingleThread::Gtrace(const TraceSite& site, uint64_t id, const char* format,
                                FormatArgs args) {
  EntryBuilder entry = AllocEntry(site, id, format);
  entry.AddArguments({args.begin(), args.size()});
  FlushEntry(entry.view());
}

void GTraceSingleThread::GtraceText(const TraceSite& site, uint64_t id, std::string_view text) {
  EntryBuilder entry = AllocEntry(site, id, "%s");
  entry.AddText(text);
  FlushEntry(entry.view());
}

void GTraceSingleThread::Dump(bool flush) {
  const std::lock_guard lock(mutex_);
  WriteOut();
  if (flush || mode_ != TraceMode::kBuffered) stream_.Flush();
}

void GTraceSingleThread::SetMode(TraceMode mode) {
  const std::lock_guard lock(mutex_);
  if (mode == mode_) return;
  // Comes before `mode_` changes, because PrintEntry chooses the line's form by it.
  WriteOut();
  stream_.Flush();
  mode_ = mode;
}

void GTraceSingleThread::StartOverInChild() {
  // Only the forking thread exists in the child, so a lock that another one held would never be
  // released.
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock) return;
  buffers_.erase(buffers_.begin(), buffers_.end() - 1);
  buffers_.back().Clear();
  mode_ = TraceMode::kImmediate;
}

TraceMode GTraceSingleThread::mode() const {
  const std::lock_guard lock(mutex_);
  return mode_;
}

void GTraceSingleThread::SetFile(FILE* stream, bool setPermissions) {
  const std::lock_guard lock(mutex_);
  stream_.SetFile(stream, setPermissions);
}

Status GTraceSingleThread::Resize(uint32_t size) {
  if (size < kMinBufferSize) return Status(EINVAL);

  const std::lock_guard lock(mutex_);
  if (size == buffers_.back().size()) return Status::Ok();
  // The old buffer stays in front of the new one and WriteOut prints it first, which keeps the
  // entries in order.
  SetBufferSize(size);
  stream_.Write(StrFormat("****** Resizing trace buffer new size is %d bytes.\n", size));
  stream_.Flush();
  return Status::Ok();
}

void GTraceSingleThread::PrintHeader(bool reformat) {
  const std::lock_guard lock(mutex_);
  if (header_ && reformat) time_.FormatTime(header_->startTime);
  WriteHeader();
}

size_t GTraceSingleThread::Print(char* buffer, size_t size) {
  const std::lock_guard lock(mutex_);
  std::string text;
  if (header_) {
    time_.FormatTime(header_->startTime);
    AppendHeaderLine(&text, time_.text(), *header_);
  }

  for (const EntryBuffer& entries : buffers_ | std::views::reverse) {
    // Follows `previous` back from the newest entry; offset 0 is the first one and ends the walk.
    // An empty buffer also starts at 0, where EntryAt finds nothing.
    size_t offset = entries.last();
    while (const std::optional<EntryView> entry = EntryAt(entries.entries(), offset)) {
      time_.FormatTime(entry->head.Time());
      AppendFullLine(&text, *entry, FullStyle());
      if (offset == 0 || text.size() >= size) break;
      offset = entry->head.previous;
    }
  }
  CopyToBuffer(text, buffer, size);
  return std::min(text.size(), size);
}

EntryBuilder GTraceSingleThread::AllocEntry(const TraceSite& site, uint64_t id,
                                            const char* format) const {
  // The time stays zero until FlushEntry. Only the pointer `format` is kept, so its text must stay
  // valid until the entry is printed.
  const Entry head = {.level = site.levelId,
                      .moduleId = site.moduleId,
                      .fileId = FileIdOf(site.file),
                      .line = static_cast<uint16_t>(site.line),
                      .id = id,
                      .format = format};
  return {head, slotSize_, maxWords_};
}

void GTraceSingleThread::FlushEntry(EntryView entry) {
  const std::lock_guard lock(mutex_);

  // Under the lock, so that a buffer's entries are in time order.
  const TraceTime now = TraceTime::Now();
  entry.head.seconds = now.seconds;
  entry.head.micros = now.micros;

  if (mode_ != TraceMode::kBuffered) {
    PrintEntry(entry);
  } else {
    if (!buffers_.back().HasRoomFor(entry.head)) {
      WriteOut();
      stream_.Flush();
    }
    buffers_.back().Append(entry);
  }

  if (entry.head.level == TraceLevel::kFatal) {
    WriteOut();
    stream_.Flush();
  }
}

void GTraceSingleThread::SetBufferSize(uint32_t size) {
  buffers_.emplace_back(size);
  // HasRoomFor wants the total below `size`, hence the 1: for 1,024 bytes, (1024 - 1 - 48) / 8 =
  // 121 words, and 48 + 121 * 8 = 1,016 fits an empty buffer.
  maxWords_ = (size - 1 - sizeof(Entry)) / kWordSize;
}

void GTraceSingleThread::WriteOut() {
  for (const EntryBuffer& entries : buffers_) {
    size_t offset = 0;
    while (const std::optional<EntryView> entry = EntryAt(entries.entries(), offset)) {
      PrintEntry(*entry);
      offset = entry->head.next;
    }
  }
  buffers_.erase(buffers_.begin(), buffers_.end() - 1);
  buffers_.back().Clear();
}

void GTraceSingleThread::WriteHeader() {
  if (!header_) return;
  std::string line;
  AppendHeaderLine(&line, time_.text(), *header_);
  stream_.Write(line);
}

void GTraceSingleThread::PrintEntry(const EntryView& entry) {
  line_.clear();
  if (mode_ != TraceMode::kBuffered && entry.head.kind == Entry::kTextKind) {
    AppendBareLine(&line_, entry, slotSize_);
  } else if (mode_ == TraceMode::kImmediateShort) {
    AppendShortLine(&line_, entry, {time_.FormatShortTime(entry.head.Time()), slotSize_});
  } else {
    // FormatTime comes first, since WriteHeader and FullStyle use the text it leaves in `time_`. A
    // rotation happens before the line is written, so the new file gets the header and then this
    // line. The limit is looked at only when the stamp is new.
    const bool newStamp = time_.FormatTime(entry.head.Time());
    if (newStamp && stream_.IsLogFileReachedLimit() && stream_.RotateLog()) WriteHeader();
    AppendFullLine(&line_, entry, FullStyle());
  }
  stream_.Write(line_);
}

LineStyle GTraceSingleThread::FullStyle() const {
  return {time_.text(), slotSize_, header_ ? header_->moduleName : nullptr};
}

}  // namespace vorn::fs
