/*
 * Points VORN_HOME at a temporary directory when a test is constructed, so that install paths lead
 * to files the test writes. Derived fixtures build a core-site document from key and value pairs
 * and store it with Write.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/install_paths.h"
#include "support/temp_dir.h"

namespace vorn::test {

// Gives the test's process an empty install directory.
class InstallTree : public testing::Test {
 protected:
  using Keys = std::vector<std::pair<std::string, std::string>>;

  static constexpr char kCoreSite[] = "/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml";

  InstallTree() { setenv("VORN_HOME", home_.path().c_str(), 1); }

  // The tail begins with a slash, as install paths do; dropping it makes the name relative to
  // home_. An empty tail makes substr throw.
  void Write(std::string_view tail, std::string_view text) { home_.Write(tail.substr(1), text); }

  static std::string CoreSite(const Keys& keys) {
    std::string xml = "<?xml version=\"1.0\"?>\n<configuration>\n";
    for (const auto& [name, value] : keys) {
      // Values go in unescaped, so a "<" in one becomes markup.
      xml += "<property><name>" + name + "</name><value>" + value + "</value></property>\n";
    }
    return xml + "</configuration>\n";
  }

 private:
  TempDir home_;
};

}  // namespace vorn::test
