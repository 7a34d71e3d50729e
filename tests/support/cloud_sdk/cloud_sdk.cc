// A stand-in for the platform's cloud library: it locates the bytes of objects whose fragments a
// test has written to the file named by VORN_TEST_CLOUD_OBJECTS, one object a line:
//
//   <key> <cid>.<cinum>.<uniq>:<offset>:<length> ...
//
// An object is its fragments back to back. A line "<key> corrupt" makes the object a lost one.
// Each call appends "<key> <offset> <length>" to the file named by VORN_TEST_CLOUD_CALLS, if set.

#include "file/tier/gateway/cloud_sdk.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Frag = vorn::fs::VcdLoc::Frag;
using Location = vorn::fs::VcdLoc;

struct Client {
  uint64_t volume_id;
};

struct Object {
  bool corrupt = false;
  bool too_many = false;  // Claims a fragment more than the caller has room for.
  std::vector<Frag> frags;
};

bool ParseFrag(const std::string& word, Frag* frag) {
  *frag = {};
  return std::sscanf(word.c_str(), "%" SCNu32 ".%" SCNu32 ".%" SCNu32 ":%" SCNu64 ":%" SCNu32,
                     &frag->cid, &frag->cinum, &frag->uniq, &frag->offset, &frag->length) == 5;
}

// ENOENT for an object that the file does not hold, EIO for a line that makes no sense.
int FindObject(const char* key, Object* object) {
  const char* const path = std::getenv("VORN_TEST_CLOUD_OBJECTS");
  if (path == nullptr) return ENOENT;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name) || name != key) continue;
    for (std::string word; words >> word;) {
      if (word == "corrupt" || word == "toomany") {
        (word == "corrupt" ? object->corrupt : object->too_many) = true;
        continue;
      }
      Frag frag;
      if (!ParseFrag(word, &frag)) return EIO;
      object->frags.push_back(frag);
    }
    return 0;
  }
  return ENOENT;
}

void Record(const char* key, uint32_t offset, uint32_t length) {
  const char* const path = std::getenv("VORN_TEST_CLOUD_CALLS");
  if (path == nullptr) return;
  std::ofstream(path, std::ios::app) << key << ' ' << offset << ' ' << length << '\n';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void initECClientGTrace(void*) {}

__attribute__((visibility("default"))) void* createECClient(uint64_t volume_id, bool, uint8_t,
                                                            uint8_t, uint8_t, uint32_t, int, int,
                                                            void*) {
  return new Client{volume_id};
}

__attribute__((visibility("default"))) void deleteECClient(void* client) {
  delete static_cast<Client*>(client);
}

// The fragments of [offset, offset + length) of the object: two at most, as the caller has room.
__attribute__((visibility("default"))) int getECObjectLocationInfo(void* client, const char* key,
                                                                   uint32_t offset, uint32_t length,
                                                                   Location* location) {
  if (client == nullptr || key == nullptr || location == nullptr) return EINVAL;
  Record(key, offset, length);
  Object object;
  if (const int found = FindObject(key, &object); found != 0) return found;
  std::memset(location, 0, sizeof(*location));
  if (object.corrupt) {
    location->isCorrupted = 1;
    return 0;
  }
  uint64_t skip = offset;
  uint64_t wanted = length;
  for (const Frag& frag : object.frags) {
    if (wanted == 0) break;
    if (skip >= frag.length) {
      skip -= frag.length;
      continue;
    }
    if (location->numFrags == 2) return EIO;
    Frag& out = location->frags[location->numFrags++];
    out = frag;
    out.offset += skip;
    out.length = static_cast<uint32_t>(std::min<uint64_t>(frag.length - skip, wanted));
    wanted -= out.length;
    skip = 0;
  }
  if (object.too_many) location->numFrags = 3;
  return wanted == 0 ? 0 : EIO;
}

}  // extern "C"
