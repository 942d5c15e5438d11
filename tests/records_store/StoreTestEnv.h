// A private data folder and a log file for one test. Records, contacts and
// the address book reader resolve their files in the data folder; the log
// file lets a test check the texts the stores log.
#pragma once

#include "amx/AMX_Convert.h"
#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

class StoreTestEnv : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "SENDORA_ADDRESSBOOK"}) {
      const char* value = ::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    char name[] = "/tmp/records-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    std::filesystem::create_directory(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::unsetenv("SENDORA_ADDRESSBOOK");
    AMX_Sendora::SetApplicationName(L"sendora");
    SetupLogging((root_ / "test").string(), AMX::Logger::GetLoggingSystem(), false);
  }

  void TearDown() override {
    SetupLogging("", AMX::Logger::GetLoggingSystem(), false);
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    std::filesystem::remove_all(root_);
  }

  // Everything logged since the test began.
  std::string LogText() const { return ReadBytes(root_ / "test.log"); }
  std::wstring WideLogText() const { return AMX::Convert::UTF82Wide(LogText()); }

public:
  static std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  static void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::filesystem::path Fixture(const char* name) {
    return std::filesystem::path(SENDORA_TEST_DATA) / name;
  }

  static std::wstring Wide(const std::filesystem::path& path) {
    return AMX::Convert::UTF82Wide(path.string());
  }

protected:
  std::filesystem::path root_;
  std::map<const char*, std::optional<std::string>> saved_;
};
