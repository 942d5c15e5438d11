/*
 * Tests mlog's file_sink against real files in a temporary folder. It checks how the file is named
 * and created, appending to old content, closing on disable or rename, keeping one descriptor,
 * isolating an open failure, and whole lines under four concurrent writers. The FileSink fixture
 * attaches one sink with the default format to a module logger, so every Write through logger_
 * adds one tab-separated, seven-field line. Fields checks the form of a line's first three fields.
 */
#include "MlogTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

using mlog_test::Lines;
using mlog_test::OpenDescriptorsTo;
using mlog_test::Split;
using mlog_test::Write;
using sendora_test::ReadFile;

namespace {

class FileSink : public testing::Test {
protected:
  // The sink has no file name yet; each test names the file itself before it writes anything.
  FileSink() {
    logger_.add_sink(sink_);
    sink_->set_format(*mlog::DefaultFormat());
  }

  sendora_test::TempDir dir_;
  mlog::module_logger logger_{L"TEST"};
  // A shared_ptr lets the test reconfigure the same sink object that the logger writes to.
  std::shared_ptr<mlog::file_sink> sink_ = std::make_shared<mlog::file_sink>();
};

// The seven fields of a line, checked for their form.
std::vector<std::string> Fields(const std::string& line) {
  // When a line does not split into exactly seven pieces, the failure is reported and the pieces
  // are returned without the form checks.
  auto fields = Split(line, "\t");
  EXPECT_EQ(fields.size(), 7u) << line;
  if (fields.size() != 7)
    return fields;
  // Field 0 is a record number with no leading zero, field 1 a dd/mm/yyyy date, and field 2
  // hh:mm:ss.mmm. The digit ranges are only loosely bounded, so 29:69:69.000 would also match.
  EXPECT_TRUE(std::regex_match(fields[0], std::regex("[1-9][0-9]*"))) << line;
  EXPECT_TRUE(std::regex_match(fields[1], std::regex("[0-3][0-9]/[01][0-9]/[0-9]{4}"))) << line;
  EXPECT_TRUE(
      std::regex_match(fields[2], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}")))
      << line;
  return fields;
}

TEST_F(FileSink, CreatesMissingFileAsUtf8WithoutByteOrderMark) {
  // The name is given without an extension, and the sink adds .log.
  sink_->set_file_name(dir_ / "sms");
  Write(logger_, mlog::lvl_info, L"Grüße € \U0001F600", L"CSettings::Load");
  const auto lines = Lines(ReadFile(dir_ / "sms.log"));
  ASSERT_EQ(lines.size(), 1u);
  const auto fields = Fields(lines[0]);
  // This sink's first record is numbered 1.
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[3], "[INFO]");
  // The function name gains "()", and the source position is the bare file name with the line in
  // parentheses.
  EXPECT_EQ(fields[4], "CSettings::Load()");
  EXPECT_EQ(fields[5], "Writer.cpp(42)");
  EXPECT_EQ(fields[6], "Gr\xC3\xBC\xC3\x9F"
                       "e \xE2\x82\xAC \xF0\x9F\x98\x80");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "sms.log").c_str(), &st), 0);
  // Only the permission bits are compared, and 0600 means owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log is the user's alone";
}

TEST_F(FileSink, NameEndingInLogGetsASecondExtension) {
  sink_->set_file_name(dir_ / "x.log");
  Write(logger_, mlog::lvl_info, L"m");
  // .log is appended unconditionally, even to a name that already ends in it.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "x.log.log"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.log"));
}

TEST_F(FileSink, AppendsToExistingFile) {
  // The earlier content uses the same CRLF ending as the default format's lines.
  sendora_test::WriteFile(dir_ / "sms.log", "earlier run\r\n");
  sink_->set_file_name(dir_ / "sms");
  Write(logger_, mlog::lvl_info, L"this run");
  const auto lines = Lines(ReadFile(dir_ / "sms.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_EQ(Fields(lines[1])[6], "this run");
}

TEST_F(FileSink, DisablingClosesAndEnablingAgainAppends) {
  const std::string path = dir_ / "sms.log";
  sink_->set_file_name(dir_ / "sms");
  Write(logger_, mlog::lvl_info, L"first");
  // Exactly one descriptor shows that the sink keeps the file open between records.
  EXPECT_EQ(OpenDescriptorsTo(path), 1);

  sink_->enable(false);
  EXPECT_FALSE(sink_->is_open());
  EXPECT_EQ(OpenDescriptorsTo(path), 0);
  // Written while the sink is disabled, so it must neither appear in the file nor use up a record
  // number.
  Write(logger_, mlog::lvl_info, L"missed");

  // Re-enabling reopens the same name and appends without truncating, so "first" survives.
  sink_->enable(true);
  Write(logger_, mlog::lvl_info, L"second");
  const auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Fields(lines[0])[6], "first");
  EXPECT_EQ(Fields(lines[1])[0], "2"); // the disabled sink did not count "missed"
  EXPECT_EQ(Fields(lines[1])[6], "second");
}

TEST_F(FileSink, NewNameClosesTheOldFile) {
  sink_->set_file_name(dir_ / "a");
  Write(logger_, mlog::lvl_info, L"to a");
  sink_->set_file_name(dir_ / "b");
  // The old file is closed as soon as the name changes, before anything is written to the new one.
  EXPECT_EQ(OpenDescriptorsTo(dir_ / "a.log"), 0);
  Write(logger_, mlog::lvl_info, L"to b");
  EXPECT_EQ(Lines(ReadFile(dir_ / "a.log")).size(), 1u);
  const auto lines = Lines(ReadFile(dir_ / "b.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Fields(lines[0])[6], "to b");
}

TEST_F(FileSink, SameNameAgainKeepsTheFileOpen) {
  sink_->set_file_name(dir_ / "sms");
  Write(logger_, mlog::lvl_info, L"one");
  sink_->set_file_name(dir_ / "sms");
  Write(logger_, mlog::lvl_info, L"two");
  // Setting an unchanged name neither opens a second descriptor nor truncates the file, so both
  // lines remain.
  EXPECT_EQ(OpenDescriptorsTo(dir_ / "sms.log"), 1);
  EXPECT_EQ(Lines(ReadFile(dir_ / "sms.log")).size(), 2u);
}

TEST_F(FileSink, UnopenableFileDropsItsRecordsOnly) {
  auto other = std::make_shared<mlog_test::piece_sink>();
  mlog::module_logger logger(L"TEST");
  auto broken = std::make_shared<mlog::file_sink>();
  // The folder does not exist, so the sink cannot open the file. The write must not throw, and the
  // second sink on the same logger must still get the record.
  broken->set_file_name(dir_ / "missing-folder/sms");
  logger.add_sink(broken);
  logger.add_sink(other);
  EXPECT_NO_THROW(Write(logger, mlog::lvl_info, L"still here"));
  EXPECT_FALSE(broken->is_open());
  EXPECT_EQ(other->pieces_, std::vector<std::wstring>{L"still here"});
}

// Four threads share one file sink: every record must come out as one whole
// line, numbered without gaps in the order the lines appear.
TEST_F(FileSink, ConcurrentWritersNeverInterleave) {
  // 40000 records from four threads give many chances for two writes to overlap within the file.
  constexpr int threads = 4;
  constexpr int perThread = 10000;
  const std::wstring payload(60, L'x');
  sink_->set_file_name(dir_ / "threads");
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value so each thread keeps its own index, while logger_ and payload are
    // shared by reference.
    writers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i)
        Write(logger_, mlog::lvl_info,
              L"thread<" + std::to_wstring(t) + L"> record<" + std::to_wstring(i) + L"> " +
                  payload);
    });
  }
  for (auto& writer : writers)
    writer.join();

  const auto lines = Lines(ReadFile(dir_ / "threads.log"));
  ASSERT_EQ(lines.size(), std::size_t(threads * perThread));
  // The pattern pins a thread index from 0 to 3, a record number and exactly sixty x's, so a line
  // spliced from two records fails to match.
  const std::regex message("thread<([0-3])> record<([0-9]+)> x{60}");
  std::vector<std::set<int>> seen(threads);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto fields = Split(lines[n], "\t");
    ASSERT_EQ(fields.size(), 7u) << "line " << n + 1 << ": " << lines[n];
    // Record numbers must equal line positions. A number taken by one thread but written after
    // another thread's line would fail here.
    ASSERT_EQ(fields[0], std::to_string(n + 1));
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(fields[6], parts, message)) << lines[n];
    seen[std::stoi(parts[1])].insert(std::stoi(parts[2]));
  }
  // Each set has 10000 distinct integers, with 0 as the smallest and 9999 as the largest, so every
  // record of every thread appears exactly once.
  for (const auto& records : seen) {
    ASSERT_EQ(records.size(), std::size_t(perThread));
    EXPECT_EQ(*records.begin(), 0);
    EXPECT_EQ(*records.rbegin(), perThread - 1);
  }
}

} // namespace
