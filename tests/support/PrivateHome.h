// A private home for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point
// into a fresh temporary folder (root_), SENDORA_ADDRESSBOOK is unset, and the
// application is named "sendora". The previous values come back afterwards,
// so nothing a test writes reaches the real user's folders.
//
//   class PathsTest : public sendora_test::PrivateHomeTest {};
//   root_ / "data" / "sendora"   the data folder of the program under test
#pragma once

#include "amx/AMX_Convert.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace sendora_test {

class PrivateHomeTest : public testing::Test {
protected:
  // prefix names the temporary folder, so a left-over one says whose it was.
  explicit PrivateHomeTest(const char* prefix = "sendora-home") : dir_(prefix) {}

  void SetUp() override {
    std::filesystem::create_directory(root_ / "home");
    AMX_Sendora::SetApplicationName(L"sendora");
  }

  // Whatever a test sets here is undone with the variables above.
  static void Set(const char* name, const std::filesystem::path& value) {
    ::setenv(name, value.c_str(), 1);
  }

  static std::wstring Wide(const std::filesystem::path& path) {
    return AMX::Convert::UTF82Wide(path.string());
  }

  TempDir dir_;
  std::filesystem::path root_{dir_.Path()};

private:
  ScopedEnv home_{"HOME", (root_ / "home").c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", (root_ / "data").c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").c_str()};
  ScopedEnv addressBook_{"SENDORA_ADDRESSBOOK", nullptr};
};

} // namespace sendora_test
