// A private home (PrivateHome.h) with a log file, for the record stores and
// the address book reader: they resolve their files in the data folder, and
// the log file lets a test check the texts they log.
#pragma once

#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"

#include "PrivateHome.h"
#include "TestSupport.h"

#include <filesystem>
#include <string>

class StoreTestEnv : public sendora_test::PrivateHomeTest {
protected:
  StoreTestEnv() : PrivateHomeTest("records-test") {}

  void SetUp() override {
    PrivateHomeTest::SetUp();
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

  using PrivateHomeTest::Wide;
};
