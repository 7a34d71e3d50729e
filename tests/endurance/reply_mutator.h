#pragma once

// Changes the replies of the stand-in at random, in their fields and in their payload, without
// knowing their types: what the mutated-reply tests of every program share.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/cluster.h"

namespace vorn::test {

// A message as its wire fields, whatever its type.
struct WireField {
  uint64_t tag;  // Number and wire type.
  uint64_t value;
  std::string bytes;  // Of a field that is length-delimited.
};

inline bool ReadVarint(std::string_view& in, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto byte = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    *value |= uint64_t{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

inline void WriteVarint(std::string& out, uint64_t value) {
  for (; value >= 0x80; value >>= 7) out += static_cast<char>(value | 0x80);
  out += static_cast<char>(value);
}

// Only varints and bytes: a message with any other kind of field is left alone.
inline bool ParseFields(std::string_view in, std::vector<WireField>* fields) {
  while (!in.empty()) {
    WireField field = {};
    if (!ReadVarint(in, &field.tag)) return false;
    if ((field.tag & 7) == 0) {
      if (!ReadVarint(in, &field.value)) return false;
    } else if ((field.tag & 7) == 2) {
      uint64_t length = 0;
      if (!ReadVarint(in, &length) || length > in.size()) return false;
      field.bytes = in.substr(0, length);
      in.remove_prefix(length);
    } else {
      return false;
    }
    fields->push_back(std::move(field));
  }
  return true;
}

inline std::string SerializeFields(const std::vector<WireField>& fields) {
  std::string out;
  for (const WireField& field : fields) {
    WriteVarint(out, field.tag);
    if ((field.tag & 7) == 0) {
      WriteVarint(out, field.value);
    } else {
      WriteVarint(out, field.bytes.size());
      out += field.bytes;
    }
  }
  return out;
}

// Changes a reply's message without knowing its type, by its wire fields: drops one, sets a number
// to an extreme (a length, a count, an offset, a cookie), cuts or lengthens a field of bytes, or
// cuts the message itself. The payload may be cut, lengthened or flipped too; with the message
// changed as well only where `payload_checked` says that the client can still tell its payload
// from the server's own.
class Mutator {
 public:
  using PayloadChecked = std::function<bool(const std::string& body)>;

  explicit Mutator(uint64_t seed, PayloadChecked payload_checked = {})
      : random_(seed), payload_checked_(std::move(payload_checked)) {}

  void Mutate(standin::Reply reply) {
    std::lock_guard lock(mutex_);
    switch (Pick(6)) {
      case 0:
      case 1:
      case 2:
        MutateFields(reply.body);
        break;
      case 3:
        reply.body.resize(Pick(reply.body.size() + 1));
        break;
      case 4:
        MutatePayload(reply.payload);
        break;
      default:
        MutateFields(reply.body);
        if (!payload_checked_ || payload_checked_(reply.body)) MutatePayload(reply.payload);
    }
  }

 private:
  size_t Pick(size_t below) { return below == 0 ? 0 : random_() % below; }

  uint64_t Extreme() {
    constexpr uint64_t kValues[] = {
        0, 1, 0x7fffffff, 0x80000000, 0xffffffff, ~uint64_t{0}, uint64_t{1} << 40, 65536, 65537};
    return kValues[Pick(std::size(kValues))];
  }

  void MutateFields(std::string& body) {
    std::vector<WireField> fields;
    if (!ParseFields(body, &fields) || fields.empty()) return;
    for (size_t n = 1 + Pick(3); n > 0 && !fields.empty(); --n) MutateField(fields);
    body = SerializeFields(fields);
  }

  void MutateField(std::vector<WireField>& fields) {
    const size_t index = Pick(fields.size());
    WireField& field = fields[index];
    if (Pick(4) == 0) {
      fields.erase(fields.begin() + static_cast<ptrdiff_t>(index));  // A missing field.
    } else if ((field.tag & 7) == 0) {
      field.value = Extreme();
    } else {
      std::vector<WireField> inner;
      if (Pick(2) == 0 && ParseFields(field.bytes, &inner) && !inner.empty()) {
        MutateField(inner);
        field.bytes = SerializeFields(inner);
      } else {
        field.bytes.resize(Pick(2) == 0 ? Pick(field.bytes.size() + 1)
                                        : field.bytes.size() + 1 + Pick(100));
      }
    }
  }

  void MutatePayload(standin::Payload& payload) {
    std::string bytes = standin::Join(payload);
    switch (Pick(3)) {
      case 0:
        bytes.resize(Pick(bytes.size() + 1));
        break;
      case 1:
        // A few bytes too many, which the guards show, or many, which may reach beyond them.
        bytes.append(1 + Pick(Pick(2) == 0 ? 16 : 70000), static_cast<char>(Pick(256)));
        break;
      default:
        if (!bytes.empty()) bytes[Pick(bytes.size())] ^= static_cast<char>(1 + Pick(255));
    }
    payload = {standin::Slice(std::move(bytes))};
  }

  std::mutex mutex_;
  std::mt19937_64 random_;  // Guarded by mutex_.
  PayloadChecked payload_checked_;
};

// Changes one reply in three of those that `which` matches, by `mutator`; the rest let the client
// get on. Which ones follows from `seed`.
inline void MutateOneReplyInThree(standin::FaultScript& faults, uint64_t seed,
                                  const standin::Match& which, std::shared_ptr<Mutator> mutator) {
  auto chooser = std::make_shared<std::pair<std::mutex, std::mt19937_64>>();
  chooser->second.seed(seed);
  faults.Add(which, [mutator, chooser](const standin::Request&) {
    std::lock_guard lock(chooser->first);
    if (chooser->second() % 3 != 0) return standin::Fault();
    return standin::Fault().EditReply([mutator](standin::Reply reply) { mutator->Mutate(reply); });
  });
}

}  // namespace vorn::test
