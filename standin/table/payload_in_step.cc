// Row replies after an edit of their statuses: the payload carries only the bytes of the rows that
// answer 0, so an edit that changes what a row answers cuts the payload anew.

#include <algorithm>
#include <optional>
#include <string>

#include "proto/dbserver.pb.h"
#include "proto/security.pb.h"
#include "standin/net/cipher.h"
#include "standin/net/fault.h"

namespace vorn::standin {
namespace {

uint64_t RowLength(const fs::GetResponse::Row& row) {
  uint64_t length = 0;
  for (const fs::FamilyValueIndex& family : row.families()) length += family.cflen();
  return length;
}

// Appends to `out` the bytes of the rows of `after` that answer 0, taken from `part` where
// `before` placed them. Offsets count from the start of `out`'s part, which begins at `first`.
void Recut(const fs::GetResponse& before, fs::GetResponse& after, std::string_view part,
           size_t first, std::string* out) {
  for (int i = 0; i < after.rows_size(); ++i) {
    fs::GetResponse::Row& row = *after.mutable_rows(i);
    if (row.status() != 0) continue;
    row.set_offset(out->size() - first);
    if (i >= before.rows_size() || before.rows(i).status() != 0) continue;
    const fs::GetResponse::Row& was = before.rows(i);
    out->append(part.substr(std::min<size_t>(was.offset(), part.size()), RowLength(was)));
  }
}

// Whether a row that carried bytes no longer answers 0, or one that carried none now does.
bool Moved(const fs::GetResponse& before, const fs::GetResponse& after) {
  for (int i = 0; i < std::max(before.rows_size(), after.rows_size()); ++i) {
    const bool was = i < before.rows_size() && before.rows(i).status() == 0;
    const bool is = i < after.rows_size() && after.rows(i).status() == 0;
    if (was != is) return true;
  }
  return false;
}

uint64_t PartLength(const fs::GetResponse& response) {
  uint64_t length = 0;
  for (const fs::GetResponse::Row& row : response.rows()) {
    if (row.status() == 0) length += RowLength(row);
  }
  return length;
}

// The plain payload of a reply, which may be sealed under `key`.
std::optional<std::string> Plain(const Reply& reply, const fs::Key* key) {
  const std::string joined = Join(reply.payload);
  if (key == nullptr || joined.empty()) return joined;
  return Unseal(key->key(), joined);
}

void Replace(Reply& reply, const fs::Key* key, const std::string& plain) {
  reply.payload.clear();
  if (plain.empty()) return;
  reply.payload.emplace_back(key == nullptr ? plain : Seal(key->key(), plain));
}

}  // namespace

void KeepPayloadInStep(const std::string& before, fs::GetResponse& after, Reply reply) {
  fs::GetResponse was;
  was.ParsePartialFromString(before);
  if (!Moved(was, after)) return;
  const fs::Key* key = was.has_getkey() ? &was.getkey() : nullptr;
  const std::optional<std::string> plain = Plain(reply, key);
  if (!plain) return;
  std::string cut;
  Recut(was, after, *plain, 0, &cut);
  Replace(reply, after.has_getkey() ? &after.getkey() : nullptr, cut);
}

void KeepPayloadInStep(const std::string& before, fs::MultiTabletGetResponse& after, Reply reply) {
  fs::MultiTabletGetResponse was;
  was.ParsePartialFromString(before);
  bool moved = was.responses_size() != after.responses_size();
  for (int i = 0; i < std::min(was.responses_size(), after.responses_size()); ++i) {
    moved = moved || Moved(was.responses(i), after.responses(i));
  }
  if (!moved) return;
  const fs::Key* key = was.has_multitabletgetkey() ? &was.multitabletgetkey() : nullptr;
  const std::optional<std::string> plain = Plain(reply, key);
  if (!plain) return;
  std::string cut;
  size_t part = 0;
  for (int i = 0; i < after.responses_size(); ++i) {
    const fs::GetResponse empty;
    const fs::GetResponse& response = i < was.responses_size() ? was.responses(i) : empty;
    const size_t length = PartLength(response);
    const std::string_view bytes = std::string_view(*plain).substr(std::min(part, plain->size()));
    Recut(response, *after.mutable_responses(i), bytes.substr(0, length), cut.size(), &cut);
    part += length;
  }
  Replace(reply, after.has_multitabletgetkey() ? &after.multitabletgetkey() : nullptr, cut);
}

}  // namespace vorn::standin
