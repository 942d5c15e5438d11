/*
 * Tests mlog's formatting pieces against fixed_record, a format_provider whose attributes are all
 * constants. It covers level-name lookup, the printed form of each part_attr number, literal text
 * elements, and how a format splits around its message element into prefix and suffix. The
 * parameterised suites pair an input with its expected text, and the PrintTo overloads give gtest
 * readable parameter names. The last test covers default_tag_provider lookups by number and by
 * name.
 */
#include "mlog/mlog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace {

// A record with fixed attributes: 5 March 2024 07:08:09.045, WARN.
class fixed_record : public mlog::format_provider {
public:
  // tm_mon counts from 0, so 2 is March, and tm_year counts from 1900.
  fixed_record() {
    stamp_.milliseconds = 45;
    stamp_.local.tm_year = 2024 - 1900;
    stamp_.local.tm_mon = 2;
    stamp_.local.tm_mday = 5;
    stamp_.local.tm_hour = 7;
    stamp_.local.tm_min = 8;
    stamp_.local.tm_sec = 9;
  }
  unsigned line() const override { return 42; }
  // With nameOnly set, the path goes through FileNameOnly. The part cases show that it cuts after
  // the last slash or backslash.
  const char* file(bool nameOnly) const override {
    return nameOnly ? mlog::FileNameOnly(path_) : path_;
  }
  const wchar_t* function() const override { return L"SendoraApp::OnInit"; }
  int32_t level() const override { return mlog::lvl_warn; }
  const wchar_t* level_name() const override { return names_.name(level()); }
  const mlog::time_stamp& time() const override { return stamp_; }
  std::wstring tag(int) const override { return L""; }
  std::wstring tag(const std::wstring&) const override { return L""; }
  // A default-constructed id stands for no thread, and part 15 prints it as {Not-any-thread}.
  std::thread::id thread_id() const override { return thread_; }
  unsigned long process_id() const override { return 4711; }
  const wchar_t* logger_name() const override { return L"MLOG_LOGGING_SYSTEM"; }
  int32_t logger_id() const override { return 0; }
  uint64_t sequence() const override { return sequence_; }
  void set_sequence(uint64_t number) override { sequence_ = number; }

  // Slash and backslash are mixed, so the file-name part must split on both.
  const char* path_ = "/home/u/src\\app/App.cpp";
  std::thread::id thread_;
  uint64_t sequence_ = 7;
  mlog::time_stamp stamp_;

private:
  mlog::default_level_name_provider names_;
};

std::wstring Print(const mlog::attr& element, const mlog::format_provider& record) {
  std::wostringstream out;
  element.print(record, out);
  return out.str();
}

struct LevelCase {
  int32_t level;
  const wchar_t* name;
};

// The level names are ASCII.
void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << c.level << " is ";
  // Casting each wchar_t to char keeps the parameter name readable without any locale conversion.
  for (const wchar_t* p = c.name; *p; ++p)
    *os << static_cast<char>(*p);
}

class LevelName : public testing::TestWithParam<LevelCase> {};

TEST_P(LevelName, IsTheTableName) {
  EXPECT_STREQ(mlog::default_level_name_provider().name(GetParam().level), GetParam().name);
}

// Levels 0 to 6 have names, while 7 and any value outside the table, negative or large, print
// UNKNOWN.
INSTANTIATE_TEST_SUITE_P(Levels, LevelName,
                         testing::Values(LevelCase{0, L"NONE"}, LevelCase{1, L"CRITICAL"},
                                         LevelCase{2, L"ERROR"}, LevelCase{3, L"WARN"},
                                         LevelCase{4, L"INFO"}, LevelCase{5, L"DEBUG"},
                                         LevelCase{6, L"TRACE"}, LevelCase{7, L"UNKNOWN"},
                                         LevelCase{-1, L"UNKNOWN"}, LevelCase{1000, L"UNKNOWN"}));

struct PartCase {
  int number;
  const wchar_t* printed;
};

void PrintTo(const PartCase& c, std::ostream* os) {
  *os << "part " << c.number;
}

class PartAttr : public testing::TestWithParam<PartCase> {};

TEST_P(PartAttr, PrintsItsAttribute) {
  fixed_record record;
  EXPECT_EQ(Print(mlog::part_attr(GetParam().number), record), GetParam().printed);
}

// The expected texts follow fixed_record. Parts 5, 6 and 7 are the zero-padded day, month and
// year; 8 to 11 are the time with three-digit milliseconds; 12 is the level number 3 and 14 a
// newline.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PartAttr,
    testing::Values(PartCase{0, L"/home/u/src\\app/App.cpp"}, PartCase{1, L"App.cpp"},
                    PartCase{2, L"42"}, PartCase{3, L"7"}, PartCase{4, L"SendoraApp::OnInit"},
                    PartCase{5, L"05"}, PartCase{6, L"03"}, PartCase{7, L"2024"},
                    PartCase{8, L"07"}, PartCase{9, L"08"}, PartCase{10, L"09"},
                    PartCase{11, L"045"}, PartCase{12, L"3"}, PartCase{13, L"WARN"},
                    PartCase{14, L"\n"}, PartCase{15, L"{Not-any-thread}"}, PartCase{16, L"4711"},
                    PartCase{17, L"MLOG_LOGGING_SYSTEM"}, PartCase{18, L"0"}, PartCase{19, L""}));

// Year 905 is padded to four digits, and a path with only backslashes still yields the bare file
// name.
TEST(PartAttr, EarlyYearAndBackslashOnlyPath) {
  fixed_record record;
  record.path_ = "C:\\src\\Main.cpp";
  record.stamp_.local.tm_year = 905 - 1900;
  EXPECT_EQ(Print(mlog::part_attr(mlog::part_year), record), L"0905");
  EXPECT_EQ(Print(mlog::part_attr(mlog::part_file_name), record), L"Main.cpp");
}

// A real thread id prints exactly as streaming it into a wide stream would.
TEST(PartAttr, KnownThreadPrintsItsIdentity) {
  fixed_record record;
  record.thread_ = std::this_thread::get_id();
  std::wostringstream expected;
  expected << std::this_thread::get_id();
  EXPECT_EQ(Print(mlog::part_attr(mlog::part_thread), record), expected.str());
}

TEST(TypeAttr, PrintsTextOrCharacter) {
  fixed_record record;
  EXPECT_EQ(Print(mlog::type_attr(L"\t=> "), record), L"\t=> ");
  EXPECT_EQ(Print(mlog::type_attr(L'['), record), L"[");
}

std::pair<std::wstring, std::wstring> PrintBoth(const mlog::format& layout,
                                                const mlog::format_provider& record) {
  std::wostringstream prefix, suffix;
  layout.print_prefix(record, prefix);
  layout.print_suffix(record, suffix);
  return {prefix.str(), suffix.str()};
}

// Elements before part_message go to the prefix and elements after it to the suffix, and the
// message itself prints in neither. Without a message element, the whole layout is prefix and the
// suffix is empty.
TEST(Format, MessageElementSplitsPrefixFromSuffix) {
  fixed_record record;
  mlog::format layout;
  layout.text(L"<").part(mlog::part_line).part(mlog::part_message).text(L">");
  EXPECT_EQ(PrintBoth(layout, record), std::make_pair(std::wstring(L"<42"), std::wstring(L">")));

  mlog::format noMessage;
  noMessage.part(mlog::part_level_name).text(L";");
  EXPECT_EQ(PrintBoth(noMessage, record), std::make_pair(std::wstring(L"WARN;"), std::wstring()));
}

// A format accepts one message element, and adding a second one throws runtime_error with this
// exact text.
TEST(Format, SecondMessageElementIsRefused) {
  mlog::format layout;
  layout.part(mlog::part_message);
  try {
    layout.part(mlog::part_message);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "duplicated message attribute");
  }
}

// The prefix is sequence, date, time, bracketed level, function with "()" and file(line), each
// followed by a tab, and the suffix is CRLF. A full line is therefore seven tab-separated fields,
// which FileSinkTest relies on.
TEST(Format, DefaultLayoutIsSevenFieldsAndCrLf) {
  fixed_record record;
  EXPECT_EQ(PrintBoth(*mlog::DefaultFormat(), record),
            std::make_pair(std::wstring(L"7\t05/03/2024\t07:08:09.045\t[WARN]\t"
                                        L"SendoraApp::OnInit()\tApp.cpp(42)\t"),
                           std::wstring(L"\r\n")));
}

// Unset tags read as empty. A tag set through the numeric key and one set through a string key,
// even a string of digits, are each read back through their own overload.
TEST(DefaultTagProvider, MissingTagsAreEmptyAndNumbersAndNamesApart) {
  mlog::default_tag_provider tags;
  EXPECT_EQ(tags.tag(mlog::scope_tag), L"");
  tags.set_tag(mlog::scope_tag, L"A => B");
  tags.set_tag(L"1000", L"named");
  EXPECT_EQ(tags.tag(mlog::scope_tag), L"A => B");
  EXPECT_EQ(tags.tag(L"1000"), L"named");
  EXPECT_EQ(tags.tag(L"other"), L"");
}

} // namespace
