/*
 * Tests LoggingSystem and the functions that drive it. LoggingSystem bundles the process logger
 * with a file sink, a debug sink writing to standard error, a format and a call stack of scope
 * names. SetupLogging raises the threshold to trace and installs a format. It also opens base +
 * ".log" when a base is given, enables the debug sink on request and clears the scope tag.
 * EnterScope and LeaveScope change the stack and rebuild the scope tag by joining its names with "
 * => ", and MLOG_SCOPE pairs them around a block. Most tests use a fresh LoggingSystem; the macro
 * tests use the process-wide one, and the LogMacros fixture restores its threshold.
 */
#include "MlogTestSupport.h"
#include "TestSupport.h"
#include "mlog/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using mlog_test::Lines;
using mlog_test::Split;
using mlog_test::Write;
using sendora_test::ReadFile;

namespace {

TEST(LoggingSystem, BeforeSetupEverythingIsOffAtInfo) {
  mlog::LoggingSystem system;
  // The system logger has this fixed name and id 0.
  EXPECT_STREQ(system.logger_.name(), L"MLOG_LOGGING_SYSTEM");
  EXPECT_EQ(system.logger_.id(), 0);
  EXPECT_EQ(system.logger_.level(), mlog::lvl_info);
  EXPECT_FALSE(system.fileSink_->enabled());
  EXPECT_FALSE(system.debugSink_->enabled());
  // No format exists until SetupLogging installs one.
  EXPECT_EQ(system.format_, nullptr);
  EXPECT_TRUE(system.callStack_->empty());
}

TEST(SetupLogging, WithoutFileOrDebugStillRaisesTheThresholdToTrace) {
  mlog::LoggingSystem system;
  system.logger_.set_tag(mlog::scope_tag, L"stale");
  // An empty base means no file, and false means no debug output, yet the threshold and format
  // still change.
  SetupLogging("", system, false);
  EXPECT_EQ(system.logger_.level(), mlog::lvl_trace);
  EXPECT_NE(system.format_, nullptr);
  EXPECT_FALSE(system.fileSink_->enabled());
  EXPECT_FALSE(system.debugSink_->enabled());
  // The stale scope tag set before setup has been cleared.
  EXPECT_EQ(system.logger_.tags().tag(mlog::scope_tag), L"");
}

TEST(SetupLogging, SwitchingOffClosesAndOnAgainAppendsToTheSameFile) {
  sendora_test::TempDir dir;
  const std::string base = dir / "sendora";
  mlog::LoggingSystem system;
  SetupLogging(base, system, false);
  Write(system.logger_, mlog::lvl_trace, L"on");
  // Switching off closes the file, so the record "off" below never reaches it.
  SetupLogging("", system, false);
  EXPECT_FALSE(system.fileSink_->is_open());
  Write(system.logger_, mlog::lvl_trace, L"off");
  SetupLogging(base, system, false);
  Write(system.logger_, mlog::lvl_trace, L"on again");

  // Only two lines appear, because "off" was written while closed. The second line carries
  // sequence 2, so reopening appends to the file and continues the file sink's count instead of
  // restarting it.
  const auto lines = Lines(ReadFile(base + ".log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Split(lines[0], "\t").back(), "on");
  EXPECT_EQ(Split(lines[1], "\t").front(), "2");
  EXPECT_EQ(Split(lines[1], "\t").back(), "on again");
}

TEST(SetupLogging, DebugOutputGoesToStandardErrorWithoutNuls) {
  mlog::LoggingSystem system;
  SetupLogging("", system, true);
  testing::internal::CaptureStderr();
  // The length 3 is passed explicitly so the wide string keeps its embedded NUL.
  Write(system.logger_, mlog::lvl_debug, std::wstring(L"a\0b", 3), L"CMainWindow::OnSend");
  // Capture has to surround Write because the debug sink writes straight to standard error.
  const std::string text = testing::internal::GetCapturedStderr();
  ASSERT_EQ(Lines(text).size(), 1u) << text;
  const auto fields = Split(Lines(text)[0], "\t");
  ASSERT_EQ(fields.size(), 7u) << text;
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[3], "[DEBUG]");
  EXPECT_EQ(fields[4], "CMainWindow::OnSend()");
  // The NUL is dropped from debug output, leaving "ab" in the message field.
  EXPECT_EQ(fields[6], "ab");
}

TEST(SetupLogging, FileAndDebugOutputCountIndependently) {
  sendora_test::TempDir dir;
  mlog::LoggingSystem system;
  SetupLogging(dir / "sendora", system, false);
  Write(system.logger_, mlog::lvl_info, L"file only");
  Write(system.logger_, mlog::lvl_info, L"file only");
  // The second call keeps the same file and only adds debug output, whose sink starts counting
  // from 1.
  SetupLogging(dir / "sendora", system, true);
  testing::internal::CaptureStderr();
  Write(system.logger_, mlog::lvl_info, L"both");
  const std::string debugText = testing::internal::GetCapturedStderr();
  const auto fileLines = Lines(ReadFile(dir / "sendora.log"));
  ASSERT_EQ(fileLines.size(), 3u);
  // The same record is third in the file but first on standard error.
  EXPECT_EQ(Split(fileLines[2], "\t").front(), "3");
  EXPECT_EQ(Split(debugText, "\t").front(), "1");
}

// One step of the scope test: enter a name, or leave when enter is null, then check the expected
// stack and scope tag.
struct ScopeStep {
  const wchar_t* enter; // nullptr: leave
  std::vector<std::wstring> stack;
  std::wstring tag;
};

TEST(Scope, StackAndScopeTagFollowEnterAndLeave) {
  // Entering the name already on top does not push it again, and leaving an empty stack leaves it
  // empty and the tag "".
  const std::vector<ScopeStep> steps = {
      {L"SendoraApp::OnInit", {L"SendoraApp::OnInit"}, L"SendoraApp::OnInit"},
      {L"SendoraApp::OnInit", {L"SendoraApp::OnInit"}, L"SendoraApp::OnInit"},
      {L"CSettings::Load",
       {L"SendoraApp::OnInit", L"CSettings::Load"},
       L"SendoraApp::OnInit => CSettings::Load"},
      {nullptr, {L"SendoraApp::OnInit"}, L"SendoraApp::OnInit"},
      {nullptr, {}, L""},
      {nullptr, {}, L""},
  };
  mlog::LoggingSystem system;
  // The stale tag is replaced at the first enter.
  system.logger_.set_tag(mlog::scope_tag, L"stale");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].enter)
      AMX::Logger::EnterScope(steps[i].enter, system);
    else
      AMX::Logger::LeaveScope(system);
    EXPECT_EQ(*system.callStack_, steps[i].stack) << "step " << i;
    EXPECT_EQ(system.logger_.tags().tag(mlog::scope_tag), steps[i].tag) << "step " << i;
  }
}

TEST(Scope, GuardLeavesOnExceptionToo) {
  auto& system = AMX::Logger::GetLoggingSystem();
  // The process-wide stack may already hold scopes, so depths are measured from here.
  const std::size_t depth = system.callStack_->size();
  {
    MLOG_SCOPE(L"Outer::Run");
    try {
      MLOG_SCOPE(L"Inner::Step");
      EXPECT_EQ(system.callStack_->size(), depth + 2);
      const std::wstring tag = system.logger_.tags().tag(mlog::scope_tag);
      // The tag may begin with older scopes, so only its last 25 characters are compared: 10 for
      // "Outer::Run", 4 for " => " and 11 for "Inner::Step".
      EXPECT_EQ(tag.substr(tag.size() - 25), L"Outer::Run => Inner::Step");
      throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    // The inner guard's destructor removed its scope during unwinding, and the outer one is still
    // there.
    EXPECT_EQ(system.callStack_->size(), depth + 1);
  }
  EXPECT_EQ(system.callStack_->size(), depth);
}

// Helpers that log their scope can run on a worker thread; the shared stack
// must survive that (under the sanitizers a race here used to double-free).
TEST(Scope, ScopesFromSeveralThreadsLeaveTheStackWhole) {
  mlog::LoggingSystem system;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&system, t] {
      const std::wstring name = L"Worker::Run" + std::to_wstring(t);
      for (int i = 0; i < 2000; ++i) {
        // Four threads each make 2000 enter and leave calls on one stack. Because interleaving
        // varies, only the end state is checked.
        AMX::Logger::EnterScope(name, system);
        AMX::Logger::LeaveScope(system);
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_TRUE(system.callStack_->empty());
}

// Counts how often a log statement formats it.
struct Counted {
  // Points to a counter owned by the test.
  int* formatted;
};
std::wostream& operator<<(std::wostream& out, const Counted& value) {
  // Each time a log statement actually formats the value, the counter goes up.
  ++*value.formatted;
  return out << L"counted";
}

// The process-wide logger outlives each test; put its threshold back.
class LogMacros : public testing::Test {
protected:
  // The tests change both the level and the level check on the shared logger, so both are put back
  // here.
  ~LogMacros() override {
    system_.logger_.set_level(level_);
    system_.logger_.set_level_check(true);
  }
  mlog::LoggingSystem& system_ = AMX::Logger::GetLoggingSystem();
  // This is declared after system_, so it is initialised after it and reads the level before any
  // test changes it.
  int32_t level_ = system_.logger_.level();
};

TEST_F(LogMacros, FilteredRecordsAreNeverFormatted) {
  int formatted = 0;
  const Counted value{&formatted};
  system_.logger_.set_level(mlog::lvl_info);
  // Below the info threshold, the streamed expression is not evaluated at all.
  LOG_TRACE(LV(value));
  LOG_DEBUG(LV(value));
  EXPECT_EQ(formatted, 0);
  LOG_INFO(LV(value));
  LOG_CRITICAL(LV(value));
  EXPECT_EQ(formatted, 2);
  // With level checking off, a trace record is formatted despite the info threshold.
  system_.logger_.set_level_check(false);
  LOG_TRACE(LV(value));
  EXPECT_EQ(formatted, 3);
}

TEST_F(LogMacros, WriteLabelledValuesWithFunctionAndSourcePosition) {
  sendora_test::TempDir dir;
  // Records go to macros.log in a temporary folder, and the later SetupLogging("") closes that
  // file before it is read.
  SetupLogging(dir / "macros", system_, false);
  const int messageID = 12;
  const bool sent = true;
  const std::string name = "J\xC3\xBCrgen";
  const double credit = 2.5;
  // The log statement sits on the next line, which is the line its record must report.
  const int line = __LINE__ + 1;
  LOG_WARN(L"Stored " << LV(messageID) << LV(sent) << LV(name) << LVN(L"APP_SET.credit", credit));
  SetupLogging("", system_, false);

  const auto lines = Lines(ReadFile(dir / "macros.log"));
  ASSERT_EQ(lines.size(), 1u);
  const auto fields = Split(lines[0], "\t");
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[3], "[WARN]");
  // The compiler names the anonymous namespace in its own way.
  EXPECT_THAT(fields[4], testing::EndsWith(
                             "::LogMacros_WriteLabelledValuesWithFunctionAndSourcePosition_Test::"
                             "TestBody()"));
  EXPECT_EQ(fields[5], "LoggingSystemTest.cpp(" + std::to_string(line) + ")");
  // LV labels each value with its expression text, a bool prints as true, a double shows two
  // decimals and the UTF-8 name comes back unchanged. LVN uses the label it is given, and every
  // item ends with a space.
  EXPECT_EQ(fields[6], "Stored messageID<12> sent<true> name<J\xC3\xBCrgen> APP_SET.credit<2.50> ");
}

TEST_F(LogMacros, MaskStandsInForCredentials) {
  std::wostringstream out;
  // LOG_MASK prints as eight asterisks under the given label.
  out << LVN(L"APP_SET.installCode", LOG_MASK);
  EXPECT_EQ(out.str(), L"APP_SET.installCode<********> ");
}

} // namespace
