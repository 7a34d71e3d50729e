#pragma once

#include <span>
#include <utility>

#include "base/status.h"
#include "rowfmt/reduce/json_reduce_options.h"

namespace vorn::fs {

// Merges the versions of one document: drops the expired, applies the deletes, gives each field its
// newest value, merges maps and arrays recursively and applies the projection.
//
// The result lies in `arena` but shares keys and values with the inputs, and may be one of them.
// The inputs may be decoded and sorted. Null entries are ignored, and expired ones become null.
class JsonRCRV2 final : public RowColReducerV2 {
 public:
  explicit JsonRCRV2(JsonReduceOptions options) : options_(std::move(options)) {}

  using RowColReducerV2::Reduce;
  [[nodiscard]] int Reduce(Arena& arena, std::span<Document*> documents, RowMeta* meta,
                           const JsonRCRV2Callbacks* callbacks) override;

  // An input's entry time and uniquifier are the row time of a document stored without one.
  [[nodiscard]] int ReduceJson(Arena& arena, std::span<const ReducerInput> inputs,
                               const JsonRCRV2Callbacks* callbacks) override;

  // The same without hooks. The result is null if nothing is left.
  Result<Document*> Reduce(Arena& arena, std::span<Document*> documents, RowMeta* meta = nullptr);
  Result<Document*> ReduceJson(Arena& arena, std::span<const ReducerInput> inputs);

 private:
  JsonReduceOptions options_;
};

}  // namespace vorn::fs
