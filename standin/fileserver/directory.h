#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/fid.h"

namespace vorn::standin::fileserver {

// The entries of a directory, without "." and "..". Each keeps its cookie for as long as it
// exists, and no cookie is used twice, so a listing survives any change. Not thread-safe.
class Directory {
 public:
  static constexpr uint64_t kDotCookie = 1;
  static constexpr uint64_t kDotDotCookie = 2;

  struct Entry {
    std::string name;
    fs::Fid fid;
  };

  std::optional<fs::Fid> Find(std::string_view name) const {
    const auto found = cookies_.find(name);
    if (found == cookies_.end()) return std::nullopt;
    return entries_.at(found->second).fid;
  }

  // The name must be free.
  void Add(const std::string& name, const fs::Fid& fid) {
    cookies_.emplace(name, ++last_cookie_);
    entries_.emplace(last_cookie_, Entry{name, fid});
  }

  // The name must exist.
  void Remove(const std::string& name) { entries_.erase(cookies_.extract(name).mapped()); }

  const std::map<uint64_t, Entry>& by_cookie() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::map<uint64_t, Entry> entries_;
  std::map<std::string, uint64_t, std::less<>> cookies_;
  uint64_t last_cookie_ = kDotDotCookie;
};

}  // namespace vorn::standin::fileserver
