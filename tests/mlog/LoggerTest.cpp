/*
 * Exercises module_logger and record through piece_sink, which stores each output piece and
 * sequence number so each check can see how a record was split and counted. The checks cover the
 * logger's defaults and tag storage, the stream reset at the start of each record, number
 * formatting that ignores the global locale, and the prefix, message and suffix pieces under the
 * default format. They also cover per-sink counters that skip disabled sinks, refusal of setup
 * once any thread holds a record stream, one stream per thread, and recovery after a sink throws.
 * Each test builds its own logger, so only the global locale is shared, and the one test that
 * replaces it restores it.
 */
#include "MlogTestSupport.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <stdexcept>
#include <thread>

using mlog_test::piece_sink;
using mlog_test::Write;

namespace {

TEST(ModuleLogger, StartsAtInfoWithLevelCheckOn) {
  // The second argument is what id() returns, and name() yields a wide C string, so it is compared
  // with EXPECT_STREQ.
  mlog::module_logger logger(L"TEST", 3);
  EXPECT_EQ(logger.level(), mlog::lvl_info);
  EXPECT_TRUE(logger.level_check());
  EXPECT_STREQ(logger.name(), L"TEST");
  EXPECT_EQ(logger.id(), 3);
}

TEST(ModuleLogger, TagsGoToItsTagProvider) {
  mlog::module_logger logger(L"TEST");
  // scope_tag is a predefined key, while "user" shows that any wide string also works as a key;
  // both are read back through tags().
  logger.set_tag(mlog::scope_tag, L"A => B");
  logger.set_tag(L"user", L"u1");
  EXPECT_EQ(logger.tags().tag(mlog::scope_tag), L"A => B");
  EXPECT_EQ(logger.tags().tag(L"user"), L"u1");
}

TEST(Record, EachRecordStartsWithResetStreamAndOnlyItsOwnText) {
  mlog::module_logger logger(L"TEST");
  auto target = std::make_shared<piece_sink>();
  logger.add_sink(target);
  {
    // The first record sits in its own block, so it is committed and destroyed before the second
    // starts on the same thread stream with whatever text and manipulators it left behind.
    mlog::record first(logger, mlog::lvl_info, __FILE__, __LINE__, L"F");
    // Under these manipulators a plain stream would print 255, 1.5 and true as ff, 1.500000e+00
    // and 1, and none of that may carry over into the second record.
    first.stream() << std::hex << std::setprecision(6) << std::scientific << std::noboolalpha
                   << L"a long first message that leaves text behind " << 255 << 1.5 << true;
    first.commit();
  }
  mlog::record second(logger, mlog::lvl_info, __FILE__, __LINE__, L"F");
  // The expected "1.50" and "007" show that a reset stream prints booleans as words, uses two
  // fixed decimals and fills width with '0'.
  second.stream() << 255 << L' ' << 1.5 << L' ' << true << L' ' << std::setw(3) << 7;
  second.commit();
  // Without set_format, each commit outputs only the message, as one piece.
  ASSERT_EQ(target->pieces_.size(), 2u); // no layout: bare messages
  EXPECT_EQ(target->pieces_[1], L"255 1.50 true 007");
}

TEST(Record, UserLocaleDoesNotGroupDigits) {
  // With this facet a plain stream on the global locale would print 1234567 as 1,234,567.
  struct grouping : std::numpunct<wchar_t> {
    std::string do_grouping() const override { return "\3"; }
  };
  // The global locale is put back before any assertion runs, so a failed check cannot leave it
  // replaced for later tests.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new grouping));
  mlog::module_logger logger(L"TEST");
  auto target = std::make_shared<piece_sink>();
  logger.add_sink(target);
  mlog::record entry(logger, mlog::lvl_info, __FILE__, __LINE__, L"F");
  entry.stream() << 1234567;
  entry.commit();
  std::locale::global(previous);
  EXPECT_EQ(target->pieces_, std::vector<std::wstring>{L"1234567"});
}

TEST(Sink, RecordReachesOutputAsPrefixMessageAndSuffix) {
  mlog::module_logger logger(L"TEST");
  auto target = std::make_shared<piece_sink>();
  logger.add_sink(target);
  // The default format splits every record into three outputs: a prefix, the message and a line
  // ending.
  target->set_format(*mlog::DefaultFormat());
  Write(logger, mlog::lvl_error, L"Can't open file fileName<x> ", L"CSettings::Load");
  ASSERT_EQ(target->pieces_.size(), 3u);
  // Seven fields means the prefix ends with a tab and the last field is empty. Fields 1 and 2 are
  // not checked.
  const auto fields =
      mlog_test::Split(Text::ToUtf8(target->pieces_[0], Text::Utf8Form::WellFormed), "\t");
  ASSERT_EQ(fields.size(), 7u);
  // The first field is the sequence number, which is 1 for the first record this sink wrote.
  EXPECT_EQ(fields[0], "1");
  EXPECT_EQ(fields[3], "[ERROR]");
  EXPECT_EQ(fields[4], "CSettings::Load()");
  EXPECT_EQ(fields[5], "Writer.cpp(42)");
  EXPECT_EQ(fields[6], "");
  EXPECT_EQ(target->pieces_[1], L"Can't open file fileName<x> ");
  EXPECT_EQ(target->pieces_[2], L"\r\n");
}

TEST(Sink, EachSinkCountsOnlyTheRecordsItWrote) {
  mlog::module_logger logger(L"TEST");
  auto always = std::make_shared<piece_sink>();
  auto sometimes = std::make_shared<piece_sink>();
  logger.add_sink(always);
  logger.add_sink(sometimes);
  Write(logger, mlog::lvl_info, L"1");
  Write(logger, mlog::lvl_info, L"2");
  sometimes->enable(false);
  Write(logger, mlog::lvl_info, L"3");
  Write(logger, mlog::lvl_info, L"4");
  sometimes->enable(true);
  Write(logger, mlog::lvl_info, L"5");
  // sequences_ grows only when write runs, and the disabled sink missed records 3 and 4, so record
  // 5 is its third.
  EXPECT_EQ(always->sequences_, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sometimes->sequences_, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(sometimes->pieces_, (std::vector<std::wstring>{L"1", L"2", L"5"}));
}

TEST(Setup, RefusedOnceAnyThreadHasARecordStream) {
  mlog::module_logger logger(L"TEST");
  logger.add_sink(std::make_shared<piece_sink>());
  logger.set_locale(std::locale::classic());
  // Asking for a thread stream counts as an attempt to write even though nothing is logged; join
  // makes sure this happened before the setup calls below.
  std::thread([&] { logger.thread_stream(); }).join();
  const char* expected =
      "setup functions must be called before a thread has made an attempt to write a log message";
  // A try/catch is used instead of EXPECT_THROW so the message text can be compared as well.
  try {
    logger.add_sink(std::make_shared<piece_sink>());
    FAIL() << "add_sink accepted";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), expected);
  }
  EXPECT_THROW(logger.set_locale(std::locale::classic()), std::logic_error);
}

TEST(ThreadStream, OnePerThreadKeptForLaterRecords) {
  mlog::module_logger logger(L"TEST");
  auto mine = logger.thread_stream();
  EXPECT_EQ(logger.thread_stream(), mine);
  std::shared_ptr<mlog::record_stream> other;
  std::thread([&] { other = logger.thread_stream(); }).join();
  EXPECT_NE(other, mine);
}

// Throws from its first output, as a full disk or a broken stream might.
class failing_sink : public piece_sink {
public:
  // It is set on the first call, so only the first output throws and every later one is stored as
  // usual.
  bool failed_ = false;

protected:
  void output(const wchar_t* text, std::size_t length) override {
    if (!failed_) {
      failed_ = true;
      throw std::runtime_error("sink failure");
    }
    piece_sink::output(text, length);
  }
};

TEST(Record, CommitSwallowsSinkFailureAndReleasesTheSink) {
  mlog::module_logger logger(L"TEST");
  auto target = std::make_shared<failing_sink>();
  logger.add_sink(target);
  // Without a layout the record is a single output, so the whole record is lost, and commit must
  // not let the exception escape.
  EXPECT_NO_THROW(Write(logger, mlog::lvl_info, L"lost"));
  std::thread([&] {
    Write(logger, mlog::lvl_info, L"kept");
  }).join(); // would block if still locked
  // Only the record written after the failure arrived, and the failed output stored nothing.
  EXPECT_EQ(target->pieces_, std::vector<std::wstring>{L"kept"});
}

} // namespace
