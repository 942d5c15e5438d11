// A private data folder and a log file for one test. Records, contacts and
// the address book reader resolve their files in the data folder; the log
// file lets a test check the texts the stores log.
#pragma once

#include "amx/AMX_Convert.h"
#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"
#include "platform/Paths.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class StoreTestEnv : public testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directory(root_ / "home");
    AMX_Sendora::SetApplicationName(L"sendora");
    SetupLogging((root_ / "test").string(), AMX::Logger::GetLoggingSystem(), false);
  }

  void TearDown() override { SetupLogging("", AMX::Logger::GetLoggingSystem(), false); }

  // Everything logged since the test began.
  std::string LogText() const { return ReadBytes(root_ / "test.log"); }
  std::wstring WideLogText() const { return AMX::Convert::UTF82Wide(LogText()); }

public:
  static std::string ReadBytes(const std::filesystem::path& path) {
    return sendora_test::ReadFile(path);
  }

  static void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    sendora_test::WriteFile(path, bytes);
  }

  static std::filesystem::path Fixture(const char* name) {
    return std::filesystem::path(SENDORA_TEST_DATA) / name;
  }

  static std::wstring Wide(const std::filesystem::path& path) {
    return AMX::Convert::UTF82Wide(path.string());
  }

protected:
  sendora_test::TempDir dir_{"records-test"};
  std::filesystem::path root_{dir_.Path()};

private:
  sendora_test::ScopedEnv home_{"HOME", (root_ / "home").c_str()};
  sendora_test::ScopedEnv data_{"XDG_DATA_HOME", (root_ / "data").c_str()};
  sendora_test::ScopedEnv addressBook_{"SENDORA_ADDRESSBOOK", nullptr};
};
