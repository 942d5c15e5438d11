// A private HOME, XDG_DATA_HOME and XDG_CONFIG_HOME for one test; the
// previous values come back afterwards.
#pragma once

#include "amx/AMX_Convert.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

class PlatformTestEnv : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = ::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    char name[] = "/tmp/platform-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    std::filesystem::create_directory(root_ / "home");
    Set("HOME", root_ / "home");
    Set("XDG_DATA_HOME", root_ / "data");
    Set("XDG_CONFIG_HOME", root_ / "config");
    AMX_Sendora::SetApplicationName(L"sendora");
  }

  void TearDown() override {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    std::filesystem::remove_all(root_);
  }

  static void Set(const char* name, const std::filesystem::path& value) {
    ::setenv(name, value.c_str(), 1);
  }

  static std::wstring Wide(const std::filesystem::path& path) {
    return AMX::Convert::UTF82Wide(path.string());
  }

  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};
