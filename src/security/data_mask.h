#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// The built-in masks, which hide part of a document field from readers who may not see all of it.

namespace vorn::fs {

inline constexpr int kMaskTypeCodeCount = 18;

// A string or byte-string value. As an output, `length` is the capacity on entry and the length of
// the result on return; with null `bytes` only that length is reported. Nothing is terminated.
struct MaskBytes {
  char* bytes = nullptr;
  uint32_t length = 0;
};

// `type` is the field's type code. For strings (3) and byte strings (15) `in` and `out` point to
// MaskBytes, otherwise to values of the type's width. Returns 0; -1 for a type that the mask does
// not handle; EINVAL for a null pointer; ENOSPC, with the length needed, if the output is too
// small; EIO if OpenSSL is needed and missing.
using MaskFunction = int (*)(int type, const void* in, void* out);

struct datamask {
  int32_t id;
  const char* name;
  const char* description;
  std::array<bool, kMaskTypeCodeCount> supportedTypes;  // By type code.
  MaskFunction maskFn;
};

// In the order of their ids, which count from 1.
std::span<const datamask> getAllDataMasks();

// Null for an unknown mask. Case matters.
const datamask* getDataMask(std::string_view name);
const datamask* getDataMask(int id);
const char* getDataMaskNameFromId(int id);

inline bool isValidDataMask(std::string_view name) { return getDataMask(name) != nullptr; }
inline bool isValidDataMask(int id) { return getDataMask(id) != nullptr; }

}  // namespace vorn::fs
