// A private HOME, XDG_DATA_HOME and XDG_CONFIG_HOME for one test; the
// previous values come back afterwards.
#pragma once

#include "amx/AMX_Convert.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

class PlatformTestEnv : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directory(root_ / "home");
    AMX_Sendora::SetApplicationName(L"sendora");
  }

  static void Set(const char* name, const std::filesystem::path& value) {
    ::setenv(name, value.c_str(), 1);
  }

  static std::wstring Wide(const std::filesystem::path& path) {
    return AMX::Convert::UTF82Wide(path.string());
  }

  sendora_test::TempDir dir_{"platform-test"};
  std::filesystem::path root_{dir_.Path()};

private:
  // Whatever a test sets with Set() is undone by these too.
  sendora_test::ScopedEnv home_{"HOME", (root_ / "home").c_str()};
  sendora_test::ScopedEnv data_{"XDG_DATA_HOME", (root_ / "data").c_str()};
  sendora_test::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
};
