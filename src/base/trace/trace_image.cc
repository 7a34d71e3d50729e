/*
 * Loads a saved buffer, then walks its entries and prints each as a full line. SetBuffer has to
 * come before Dump, since Dump prints whatever bytes are held and prints nothing when there are
 * none. Dump loads the table of formats first, then replaces the foreign format address in each
 * entry by text from that table before the entry is laid out.
 */
#include "base/trace/trace_image.h"

#include <algorithm>
#include <cstdlib>

#include "base/files.h"
#include "base/strings.h"

namespace vorn::fs {
namespace {

constexpr size_t kMaxFormatLength = 255;
constexpr size_t kSlotSize = TraceOptions::kDefaultStringSize;

}  // namespace

// The old entries are dropped first, so after a failure Dump has nothing to print.
Status TraceImage::SetBuffer(const char* file, uint32_t size, const Offsets& offsets) {
  entries_.clear();
  if (file == nullptr || size == 0 ||
      std::max({offsets.used, offsets.reserved, offsets.last, offsets.wrapStart}) > size) {
    return Status(EINVAL);
  }

  const Result<std::string> image = ReadWholeFile(file);
  if (!image.ok()) {
    PrintFormat(stdout, "ERROR in reading trace data. Invalid file : %s\n", file);
    return Status(EINVAL);
  }
  if (image->size() < size) {
    PrintFormat(stdout,
                "ERROR in reading trace data. Failed to read %u bytes. instead read %ld bytes\n",
                size, image->size());
    return Status(EINVAL);
  }
  // Of the four offsets only this one shapes what is kept; the others are just checked against the
  // size.
  entries_ = image->substr(0, offsets.used);
  return Status::Ok();
}

// A damaged entry ends the walk with EINVAL, whereas an unknown format ends it with the status
// still Ok, after the table has been printed to help find the mismatch.
Status TraceImage::Dump(const char* formatFile, int lines) {
  VORN_TRY(ReadFormats(formatFile, lines));

  Status status;
  TimeCache time;
  for (size_t offset = 0; offset < entries_.size();) {
    std::optional<EntryView> entry = EntryAt(entries_, offset);
    if (!entry) {
      PrintFormat(stdout, "ERROR in dumping trace data. Damaged entry at offset %u\n", offset);
      status = Status(EINVAL);
      break;
    }

    // This address belongs to the other process, so it is only compared and printed as a number,
    // never read through.
    const char* address = entry->head.format;
    entry->head.format = LookupFmtStr(address);
    if (entry->head.format == nullptr) {
      PrintFormat(stdout, "No fmt string found for %p\n", static_cast<const void*>(address));
      DumpFmts();
      break;
    }
    // The check comes before the layout, which would otherwise read arguments that the format
    // names but the entry lacks. The entry is shown with a fixed notice, and the walk goes on.
    if (!FormatMatches(*entry, kSlotSize)) {
      entry->head.kind = Entry::kPlainKind;
      entry->head.format = "(the format does not match the entry)";
    }

    std::string line;
    time.FormatTime(entry->head.Time());
    AppendFullLine(&line, *entry, {time.text(), kSlotSize});
    PrintFormat(stdout, "%s", line);
    offset = entry->head.next;
  }
  std::fflush(stdout);
  return status;
}

Status TraceImage::ReadFormats(const char* formatFile, int lines) {
  const Result<std::string> content = ReadWholeFile(std::string(ViewOf(formatFile)));
  if (!content.ok()) {
    PrintFormat(stdout, "ERROR in dumping trace data. Invalid format string file : %s\n",
                formatFile);
    return Status(EINVAL);
  }

  std::vector<std::string_view> rows = Split(*content, '\n');
  // A newline at the end of the file leaves an empty last piece, which must not count as a row.
  if (rows.back().empty()) rows.pop_back();
  if (std::ssize(rows) < lines) {
    PrintFormat(stdout,
                "ERROR in dumping trace data. Failed to read %d lines instead read %d lines : %s\n",
                lines, rows.size(), formatFile);
    return Status(EINVAL);
  }

  // There are enough rows by now, so this only drops the surplus. A negative count becomes 0.
  rows.resize(std::max(lines, 0));
  formats_.clear();
  lookupIndex_ = 0;
  for (const std::string_view row : rows) {
    if (row.empty()) continue;
    // The row "4008a0 open %s" gives the address 0x4008a0 and the text "open %s". A row without a
    // space is an address with empty text.
    const auto [address, text] = SplitOnce(row, ' ').value_or(std::pair(row, std::string_view()));
    formats_.push_back({std::strtoull(std::string(address).c_str(), nullptr, 16),
                        std::string(text.substr(0, kMaxFormatLength))});
  }
  return Status::Ok();
}

// Searches in a circle from the last hit, which is quick when entries repeat a format. A full miss
// tries each row once and leaves the index where it was.
const char* TraceImage::LookupFmtStr(const char* address) {
  for (size_t tried = 0; tried < formats_.size(); ++tried) {
    const Format& format = formats_[lookupIndex_];
    if (format.address == reinterpret_cast<uintptr_t>(address)) return format.text.c_str();
    lookupIndex_ = (lookupIndex_ + 1) % formats_.size();
  }
  return nullptr;
}

void TraceImage::DumpFmts() const {
  PrintFormat(stdout, "-------- Format String Dump --------\n");
  for (const Format& format : formats_) {
    PrintFormat(stdout, "%p %s\n", format.address, format.text);
  }
}

}  // namespace vorn::fs
