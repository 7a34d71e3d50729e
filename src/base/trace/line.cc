/*
 * Renders header lines and entries as text, appending to the caller's string. A full line and a
 * short line differ only in their prefix; both end in AppendBareLine, which adds the message and
 * the newline. The full line's prefix closes with the entry's id, in the form that the module's
 * family calls for.
 */
#include "base/trace/line.h"

#include "base/format.h"
#include "base/trace/file_ids.h"

namespace vorn::fs {
namespace {

constexpr uint8_t ByteOf(uint64_t word, int index) { return word >> (8 * index); }

// A server's id is shown only if it is marked as a peer's address and port.
void YFSPrintID(std::string* out, uint64_t id) {
  // The top two bits must be 01. Bits 32 to 47 hold the port, so 0x1F90 there prints as 8080, and
  // the low 32 bits hold the address, highest byte first.
  if (id >> 62 != 1) return;
  StrAppendFormat(out, "%u.%u.%u.%u:%u ", ByteOf(id, 3), ByteOf(id, 2), ByteOf(id, 1),
                  ByteOf(id, 0), static_cast<uint16_t>(id >> 32));
}

// Here the address is in the high 32 bits, and the low 32 follow it in hex.
void NFSPrintID(std::string* out, uint64_t id) {
  StrAppendFormat(out, "%d.%d.%d.%d:%#lx ", ByteOf(id, 7), ByteOf(id, 6), ByteOf(id, 5),
                  ByteOf(id, 4), static_cast<uint32_t>(id));
}

void FCPrintID(std::string* out, uint64_t id) { StrAppendFormat(out, "Thread: %lld ", id); }

void PrintId(std::string* out, IdFamily family, uint64_t id) {
  switch (family) {
    case IdFamily::kServer:
      return YFSPrintID(out, id);
    case IdFamily::kNfs:
      return NFSPrintID(out, id);
    case IdFamily::kClient:
      return FCPrintID(out, id);
  }
}

const char* OrNull(const char* text) { return text != nullptr ? text : "NULL"; }

}  // namespace

void AppendHeaderLine(std::string* out, std::string_view timeText, const TraceHeader& header) {
  const uint32_t ip = header.address;
  StrAppendFormat(out, "%s Program: %s on Host: %s IP: %u.%u.%u.%u, Port: %u, PID: %u\n", timeText,
                  OrNull(header.programName), OrNull(header.hostName), ByteOf(ip, 3), ByteOf(ip, 2),
                  ByteOf(ip, 1), ByteOf(ip, 0), header.port, header.pid);
}

void AppendFullLine(std::string* out, const EntryView& entry, const LineStyle& style) {
  const Entry& head = entry.head;
  const ModuleRow& row = ModuleInfo(head.moduleId);
  StrAppendFormat(out, "%s %s %s %s:%u ", style.timeText, LevelInfo(head.level),
                  style.moduleName != nullptr ? style.moduleName : row.name,
                  FileIdInfo(head.fileId), head.line);
  // The id's form follows the module's own row, even where `style.moduleName` has replaced the
  // name.
  PrintId(out, row.family, head.id);
  AppendBareLine(out, entry, style.slotSize);
}

void AppendShortLine(std::string* out, const EntryView& entry, const LineStyle& style) {
  StrAppendFormat(out, "%s%s:%u ", style.timeText, FileIdInfo(entry.head.fileId), entry.head.line);
  AppendBareLine(out, entry, style.slotSize);
}

void AppendBareLine(std::string* out, const EntryView& entry, size_t slotSize) {
  PrintData(out, entry, slotSize);
  out->push_back('\n');
}

}  // namespace vorn::fs
