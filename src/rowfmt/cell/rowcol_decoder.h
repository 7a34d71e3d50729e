#pragma once

#include <cstdint>
#include <string_view>

#include "rowfmt/cell/cell_entry.h"

namespace vorn::fs {

// Walks a whole cell stream and reports its tokens to a table of call-backs.
class RowColDecoder {
 public:
  // Each gets the context given to Decode. Views point into the stream. A token whose slot is empty
  // fails the decode.
  struct TokenCallbacks {
    void (*column)(void* context, std::string_view qualifier);
    // Comes before the call-back of the value itself.
    void (*value_time)(void* context, const RowColTime& time, bool last);
    void (*delete_all)(void* context);
    void (*ext_file)(void* context, uint32_t a, uint32_t b, uint32_t c);
    void (*binary)(void* context, std::string_view value);
    void (*delete_exact)(void* context);
    int (*whole_buffer)(void* context, std::string_view buffer);
  };

  // With `whole_buffer`, Decode only passes its input on to that call-back.
  explicit RowColDecoder(const TokenCallbacks& callbacks, bool whole_buffer = false)
      : callbacks_(callbacks), whole_buffer_(whole_buffer) {}

  // 0 or kRowColError. Call-backs made before a failure are not undone.
  [[nodiscard]] int Decode(std::string_view buffer, void* context) const;

 private:
  bool ReportValue(const CellEntry& entry, bool last, void* context) const;

  TokenCallbacks callbacks_;
  bool whole_buffer_;
};

}  // namespace vorn::fs
