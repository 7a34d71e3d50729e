#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/table/handles.h"

namespace vorn::fs {
class ColumnFamilyAttr;
}

namespace vorn::db {

// A column family's name and settings, which the administration calls read.
class ZedaZOColDescHandle : public ZedaZOHandle, public hb_columndesc_type {
 public:
  explicit ZedaZOColDescHandle(std::string_view family);
  ~ZedaZOColDescHandle() override;

  const std::string name;
  const std::unique_ptr<vorn::fs::ColumnFamilyAttr> attributes;
};

inline ZedaZOColDescHandle* ColDesc(hb_columndesc descriptor) {
  return static_cast<ZedaZOColDescHandle*>(descriptor);
}

}  // namespace vorn::db
