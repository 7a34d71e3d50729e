// The calls for access-control entries, and the conversion between their two forms.

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "api/hdfs/path_argument.h"
#include "file/paths/aces.h"
#include "proto/common.pb.h"
#include "security/ace/ace_utils.h"
#include "vorn/hdfs.h"

// Converts access-control entries between the C record, which has one infix text per access type,
// and the list sent to the servers, which holds typed postfix expressions. One table of slots
// drives both directions. Reading puts the texts into the caller's buffer and points the record at
// them, so the buffer must outlive the record's use. Reading and setting return the error code
// itself, while deleting returns -1 with errno.
const int MAX_SYMLINK_HEIGHT = vorn::fs::kMaxSymlinkHeight;
// Bytes left after each text in the buffer; the first of them holds the terminating zero.
const int PADDING_BUF_LEN = 5;

namespace vorn::fs {
namespace {

struct AceSlot {
  char* hdfsFileAces::*text;
  FSAccessType type;
};

// This order is also the order of the texts in the buffer.
constexpr AceSlot kSlots[] = {
    {&hdfsFileAces::readFile, AceRead},           {&hdfsFileAces::writeFile, AceWrite},
    {&hdfsFileAces::executeFile, AceExecute},     {&hdfsFileAces::addChild, AceAddChild},
    {&hdfsFileAces::deleteChild, AceDeleteChild}, {&hdfsFileAces::lookupDir, AceLookupDir},
    {&hdfsFileAces::readDir, AceReadDir},
};

// Checks the handle, then the path, so a bad handle is the error reported when both are wrong.
Result<DoorPath> AcePath(hdfsFS fs, const char* path) {
  VORN_ASSIGN(VorClient* const client, EnterOrBadHandle(fs));
  if (!IsGiven(path)) return VORN_INVALID("Inavlid path");
  VORN_ASSIGN(const std::string absolute, AbsolutePath(path));
  return DoorPath(Door::kC, *client, absolute);
}

Status fillGetAces(const FileACEs& aces, std::span<char> buffer, hdfsFileAces* record) {
  if (aces.aces().empty()) VORN_DEBUG(LibHdfsApi, "No aces available");

  std::map<FSAccessType, std::string> texts;
  size_t needed = 0;
  for (const FileACE& ace : aces.aces()) {
    // Entries of a type unknown here are passed over without failing the call.
    if (!HasKnownType(ace)) continue;
    std::optional<std::string> text = AceUtils::ToInfix(ace.boolexp());
    if (!text) {
      VORN_ERROR(LibHdfsApi, "Converting postfix: %s to infix failed", ace.boolexp());
      return Status(EIO);
    }
    // Asks for more than is used: a text of 10 characters counts as 20 here but takes 15 below.
    needed += text->size() + 2 * PADDING_BUF_LEN;
    // If a type occurs twice, the later text replaces the earlier, though both count towards the
    // size.
    texts[ace.accesstype()] = *std::move(text);
  }
  // Checked before anything is written, so ERANGE leaves buffer and record unchanged.
  if (needed > buffer.size()) {
    VORN_ERROR(LibHdfsApi, "Insufficient ace buffer");
    return Status(ERANGE);
  }

  char* next = buffer.data();
  for (const AceSlot& slot : kSlots) {
    const auto text = texts.find(slot.type);
    if (text == texts.end()) continue;
    // The record points into the buffer and owns nothing. A slot without an entry keeps the value
    // it had.
    record->*slot.text = std::strcpy(next, text->second.c_str());
    next += text->second.size() + PADDING_BUF_LEN;
  }
  return Status::Ok();
}

Status fillSetAces(FileACEs* aces, const hdfsFileAces& record) {
  const auto has_text = [&](const AceSlot& slot) { return IsGiven(record.*slot.text); };
  if (std::ranges::none_of(kSlots, has_text)) return Status(EINVAL);

  for (const AceSlot& slot : kSlots) {
    // A null field leaves its type out of the request.
    if (record.*slot.text == nullptr) continue;
    FileACE* ace = aces->add_aces();
    ace->set_accesstype(slot.type);
    // A text that cannot be converted fails the whole call; the partly filled list is dropped by
    // Set.
    VORN_ASSIGN(*ace->mutable_boolexp(), AceUtils::ToPostFix(record.*slot.text));
  }
  return Status::Ok();
}

Status Get(hdfsFS fs, const char* path, void* buffer, int length, hdfsFileAces* record) {
  VORN_ASSIGN(DoorPath at, AcePath(fs, path));
  if (record == nullptr) return VORN_INVALID("File aces are NULL");
  // The length must be positive before it becomes the span's unsigned size.
  if (buffer == nullptr || length <= 0) return VORN_INVALID("Invalid buffer");

  FileACEs aces;
  VORN_TRY(getAces(at, &aces));
  const Status status = fillGetAces(aces, std::span(static_cast<char*>(buffer), length), record);
  if (!status.ok()) VORN_ERROR(LibHdfsApi, "Failed to fillGetAces");
  return status;
}

Status Set(hdfsFS fs, const char* path, const hdfsFileAces* record, const SetAceOptions& options) {
  VORN_ASSIGN(DoorPath at, AcePath(fs, path));
  if (record == nullptr) return VORN_INVALID("Ace list is NULL");

  FileACEs aces;
  if (const Status status = fillSetAces(&aces, *record); !status.ok()) {
    VORN_ERROR(LibHdfsApi, "Filling aces failed");
    return status;
  }
  return setAce(at, aces, options);
}

Status Delete(hdfsFS fs, const char* path) {
  VORN_ASSIGN(DoorPath at, AcePath(fs, path));
  return delAce(at);
}

}  // namespace
}  // namespace vorn::fs

using namespace vorn::fs;

int hdfsGetAces(hdfsFS fs, const char* path, void* buffer, int bufferLength, hdfsFileAces* aces) {
  return ToCode(Get(fs, path, buffer, bufferLength, aces));
}

int hdfsSetAces(hdfsFS fs, const char* path, const hdfsFileAces* aces, int replaceAll,
                int recursive) {
  return ToCode(Set(fs, path, aces, {.replace_all = replaceAll != 0, .recursive = recursive != 0}));
}

// Returns 0, or -1 with errno, unlike the two calls above.
int hdfsDeleteAces(hdfsFS fs, const char* path) { return ToC(Delete(fs, path)); }
