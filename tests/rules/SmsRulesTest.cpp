// The SMS text rules: how characters and parts are counted (GSM 03.38, the
// service's limit of parts), what the length of a text means for its
// sending, and which recipient numbers look like mobile numbers.
#include "CollectingSink.h"
#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"
#include "rules/GsmAlphabet.h"
#include "rules/MobileNumber.h"
#include "rules/SmsLength.h"
#include "rules/SmsText.h"

#include "NamedCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <string>

using AMX_Gateway::CountSmsText;

namespace {

using sendora_test::operator<<;

// Concatenates piece times times, so the boundary cases below can build long texts; a count of
// zero or less yields an empty string.
std::wstring Repeat(const std::wstring& piece, int times) {
  std::wstring text;
  for (int i = 0; i < times; ++i)
    text += piece;
  return text;
}

// ---- counting ---------------------------------------------------------------

struct CountCase {
  // The case's name, which sendora_test::CaseName turns into the test's name.
  const char* name;
  std::wstring text;
  bool gsm;
  // Characters as the user sees them: the emoji case expects one character for a code point that
  // counts two units.
  int characters;
  // Septets for a GSM text, where an extension character such as { or the euro sign takes two, and
  // 16-bit units for UCS-2; e.g. the euro-and-brackets case has 15 characters, nine of them
  // extension characters, so 15 + 9 = 24 units.
  int units;
  int parts;
};

class SmsCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(SmsCounting, CountsAlphabetCharactersUnitsAndParts) {
  const CountCase& c = GetParam();
  const AMX_Gateway::SmsCount count = CountSmsText(c.text);
  EXPECT_EQ(count.gsm, c.gsm);
  EXPECT_EQ(count.characters, c.characters);
  EXPECT_EQ(count.units, c.units);
  EXPECT_EQ(count.parts, c.parts);
  // Six parts is the limit: 6 × 153 = 918 GSM septets or 6 × 67 = 402 UCS-2 units still fit, and
  // one more makes seven parts and too long.
  EXPECT_EQ(count.tooLong(), c.parts > 6);
}

// The table of texts in tests/data/sms-text-cases.json, as UTF-8 the way
// the service receives it.
struct TableCase {
  std::string name;
  // The text as UTF-8 bytes, built by LoadTable from the file's pieces.
  std::string text;
  bool gsm;
  int units;
  int parts;
};

// Each case's "text" is a list of [piece, count] pairs whose pieces are repeated and joined, so
// long texts stay short in the file; the file lies in the SENDORA_TEST_DATA directory, and a
// missing or malformed file makes the JSON parse throw.
std::vector<TableCase> LoadTable() {
  std::ifstream in(std::string(SENDORA_TEST_DATA) + "/sms-text-cases.json");
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<TableCase> cases;
  for (const nlohmann::json& c : doc["cases"]) {
    std::string text;
    for (const nlohmann::json& piece : c["text"])
      for (int i = 0; i < piece[1].get<int>(); ++i)
        text += piece[0].get<std::string>();
    // Only the coding "gsm7" counts as GSM; any other coding expects UCS-2.
    cases.push_back({c["name"], text, c["coding"] == "gsm7", c["units"], c["parts"]});
  }
  return cases;
}

class SmsTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(SmsTable, CountsCodingUnitsAndPartsOfUtf8) {
  const TableCase& c = GetParam();
  // Counts the bytes as the service receives them, with no wide string in between.
  const AMX_Gateway::SmsCount count = AMX_Gateway::CountSmsTextUtf8(c.text);
  EXPECT_EQ(count.gsm, c.gsm);
  EXPECT_EQ(count.units, c.units);
  EXPECT_EQ(count.parts, c.parts);
}

// LoadTable runs when the suite is registered, before any test runs.
INSTANTIATE_TEST_SUITE_P(Shared, SmsTable, ::testing::ValuesIn(LoadTable()),
                         sendora_test::CaseName());

TEST(GsmSeptets, OfSingleCharacters) {
  // Each code point with its expected septets: 1 in the basic table, 2 for an extension character
  // sent behind the escape code, 0 for no GSM form; the escape code 0x1B itself, the small c
  // cedilla and the small Greek delta have none, while their capitals do.
  const std::pair<char32_t, int> cases[] = {
      {U'A', 1},   {U'@', 1},   {U'$', 1},   {U'\n', 1},  {U'{', 2},   {U'\\', 2},
      {U'|', 2},   {0x20AC, 2}, {0x0C, 2},   {U'`', 0},   {0x1B, 0},   {U'\t', 0},
      {0x00E7, 0}, {0x00C7, 1}, {0x00E9, 1}, {0x00E0, 1}, {0x00E1, 0}, {0x0394, 1},
      {0x03B4, 0}, {0x00A4, 1}, {0x00A2, 0}, {0x1F600, 0}};
  for (const auto& [c, septets] : cases)
    EXPECT_EQ(AMX::Convert::GsmSeptets(c), septets) << "U+" << std::hex << static_cast<int>(c);
}

// A byte that is no UTF-8 has no GSM form, so the text goes as UCS-2.
TEST(SmsTable, MalformedUtf8GoesAsUcs2) {
  // 0xC3 opens a two-byte UTF-8 sequence that never ends here.
  EXPECT_FALSE(AMX_Gateway::CountSmsTextUtf8("\xC3").gsm);
}

const std::wstring a = L"a";
const std::wstring zhe = L"\u0416"; // Cyrillic capital Zhe, a UCS-2 character
const std::wstring euro = L"\u20AC";
// One character outside the Basic Multilingual Plane, counted as two UCS-2 units, so 35 of them
// fill a single 70-unit part.
const std::wstring grin = L"\U0001F600";

// A single part holds 160 septets or 70 units; split texts hold 153 or 67 per part, so 306 = 2 ×
// 153 and 134 = 2 × 67 still fit two. Two-unit characters never straddle parts: 152 a, a euro and
// 152 a make 306 septets, but part 1 closes at 152, part 2 takes the euro and 151 a (153), and the
// last a needs part 3; with 151 a before the euro it fits two.
INSTANTIATE_TEST_SUITE_P(
    Texts, SmsCounting,
    ::testing::Values(
        CountCase{"Empty", L"", true, 0, 0, 0},
        CountCase{"Ascii", L"Hello, world!", true, 13, 13, 1},
        CountCase{"GermanUmlauts", L"Gr\u00FC\u00DFe aus M\u00FCnchen", true, 17, 17, 1},
        CountCase{"FrenchAccentsInGsm", L"Caf\u00E9 cr\u00E8me \u00E0 la r\u00E9union", true, 23,
                  23, 1},
        CountCase{"CapitalCedillaIsGsm", L"\u00C7a va", true, 5, 5, 1},
        CountCase{"SmallCedillaIsNot", L"\u00E7a va", false, 5, 5, 1},
        CountCase{"CircumflexIsNot", L"O\u00F9 \u00EAtes-vous?", false, 13, 13, 1},
        CountCase{"EuroAndBracketsCountTwo", L"\u20AC5 [x] {y} ~|^\\", true, 15, 24, 1},
        CountCase{"FormFeedCountsTwo", L"a\fb", true, 3, 4, 1},
        CountCase{"GreekCapitalsOfTheAlphabet", L"\u0394\u03A9\u03A3", true, 3, 3, 1},
        CountCase{"GreekSmallLettersAreNot", L"\u03B1\u03B2", false, 2, 2, 1},
        CountCase{"GraveAccentIsNot", L"`quoted`", false, 8, 8, 1},
        CountCase{"TabIsNot", L"a\tb", false, 3, 3, 1},
        CountCase{"EscapeCodeIsNotACharacter",
                  L"a\x1B"
                  L"b",
                  false, 3, 3, 1},
        CountCase{"CrLfAreTwoCharacters", L"a\r\nb", true, 4, 4, 1},
        CountCase{"Cyrillic", L"\u041F\u0440\u0438\u0432\u0435\u0442", false, 6, 6, 1},
        CountCase{"Chinese", L"\u4F60\u597D\u4E16\u754C", false, 4, 4, 1},
        CountCase{"EmojiIsOneCharacterTwoUnits", L"Hi " + grin, false, 4, 5, 1},
        // GSM boundaries: 160 in one part, 153 per part after that
        CountCase{"Gsm160", Repeat(a, 160), true, 160, 160, 1},
        CountCase{"Gsm161", Repeat(a, 161), true, 161, 161, 2},
        CountCase{"Gsm306", Repeat(a, 306), true, 306, 306, 2},
        CountCase{"Gsm307", Repeat(a, 307), true, 307, 307, 3},
        CountCase{"Gsm160CharactersButEuroMakes161Septets", Repeat(a, 159) + euro, true, 160, 161,
                  2},
        // 152 + (2) + 152: the escape sequence cannot straddle parts 1 and 2
        CountCase{"EscapeAtAPartBoundary", Repeat(a, 152) + euro + Repeat(a, 152), true, 305, 306,
                  3},
        CountCase{"EscapeJustFits", Repeat(a, 151) + euro + Repeat(a, 153), true, 305, 306, 2},
        // UCS-2 boundaries: 70 in one part, 67 per part after that
        CountCase{"Ucs70", Repeat(zhe, 70), false, 70, 70, 1},
        CountCase{"Ucs71", Repeat(zhe, 71), false, 71, 71, 2},
        CountCase{"Ucs134", Repeat(zhe, 134), false, 134, 134, 2},
        CountCase{"Ucs135", Repeat(zhe, 135), false, 135, 135, 3},
        CountCase{"Emoji35Fill70Units", Repeat(grin, 35), false, 35, 70, 1},
        CountCase{"Emoji36Take2Parts", Repeat(grin, 36), false, 36, 72, 2},
        // 66 + (2) + 66: the surrogate pair cannot straddle parts 1 and 2
        CountCase{"SurrogatePairAtAPartBoundary", Repeat(zhe, 66) + grin + Repeat(zhe, 66), false,
                  133, 134, 3},
        CountCase{"OneNonGsmCharacterMakesItUcs2", Repeat(a, 100) + zhe, false, 101, 101, 2},
        // the service delivers at most 6 parts
        CountCase{"Gsm6Parts", Repeat(a, 918), true, 918, 918, 6},
        CountCase{"Gsm7PartsTooLong", Repeat(a, 919), true, 919, 919, 7},
        CountCase{"Ucs6Parts", Repeat(zhe, 402), false, 402, 402, 6},
        CountCase{"Ucs7PartsTooLong", Repeat(zhe, 403), false, 403, 403, 7}),
    sendora_test::CaseName());

// ---- what the length of a text means for its sending ------------------------------

// The counter's three cases at their edges: what fits in six parts is sent
// whole, up to the service's 1,000 units it is cut to six parts, beyond that
// it is refused. An emoji is one character but two units.
TEST(SmsLength, TellsFitsCutAndTooLongApart) {
  using AMX_Sendora::SmsLength;
  // Five hundred of these make 1,000 units; since a pair never straddles parts and 67 is odd, a
  // UCS-2 part holds 33 of them, so 500 need 16 parts and a cut keeps 6 × 33 = 198.
  const std::wstring emoji = L"\U0001F600";
  const struct {
    const char* name;
    std::wstring text;
    // Fits up to six parts, WillBeCut beyond that up to 1,000 units, TooLongToSend past 1,000.
    SmsLength::Fate fate;
    int characters;
    // Counted for the uncut text, so it can exceed six: 1,200 a need 8 parts.
    int parts;
    // Characters left after the cut, the whole text when it fits and 0 when refused; 917 a and a {
    // keep only 917, since the brace's two septets would end past 918.
    std::size_t kept;
  } cases[] = {
      {"empty", L"", SmsLength::Fits, 0, 0, 0},
      {"one part", L"Hello", SmsLength::Fits, 5, 1, 5},
      {"six full GSM parts", Repeat(L"a", 918), SmsLength::Fits, 918, 6, 918},
      {"one GSM character more", Repeat(L"a", 919), SmsLength::WillBeCut, 919, 7, 918},
      {"an extension character is not split", Repeat(L"a", 917) + L"{", SmsLength::WillBeCut, 918,
       7, 917},
      {"at the service's limit", Repeat(L"a", 1000), SmsLength::WillBeCut, 1000, 7, 918},
      {"beyond it", Repeat(L"a", 1001), SmsLength::TooLongToSend, 1001, 7, 0},
      {"1,200 characters", Repeat(L"a", 1200), SmsLength::TooLongToSend, 1200, 8, 0},
      {"six UCS-2 parts", Repeat(L"\u0436", 402), SmsLength::Fits, 402, 6, 402},
      {"UCS-2 cut", Repeat(L"\u0436", 403), SmsLength::WillBeCut, 403, 7, 402},
      {"500 emoji are 1,000 units", Repeat(emoji, 500), SmsLength::WillBeCut, 500, 16, 198},
      {"501 emoji are too many", Repeat(emoji, 501), SmsLength::TooLongToSend, 501, 16, 0},
  };
  for (const auto& c : cases) {
    // Names the case in any failure of the checks below.
    SCOPED_TRACE(c.name);
    const SmsLength length = AMX_Sendora::JudgeSmsLength(c.text);
    EXPECT_EQ(c.fate, length.fate);
    EXPECT_EQ(c.characters, length.characters);
    EXPECT_EQ(c.parts, length.parts);
    EXPECT_EQ(c.kept, length.kept);
  }
  // The limits behind the table: six parts and 1,000 units.
  EXPECT_EQ(6, AMX_Sendora::MaxSmsParts());
  EXPECT_EQ(1000, AMX_Sendora::MaxSmsTextUnits());
}

// ---- recipient numbers and the program's log ------------------------------------

class ProgramLog : public ::testing::Test {
protected:
  // Registers one collecting sink with the program's logger on first use, at trace level so every
  // message reaches it; the function-local static keeps that single sink for all tests of the
  // process.
  static std::shared_ptr<sendora_test::CollectingSink> Sink() {
    static std::shared_ptr<sendora_test::CollectingSink> sink = [] {
      auto s = std::make_shared<sendora_test::CollectingSink>();
      mlog::LoggingSystem& system = AMX::Logger::GetLoggingSystem();
      system.logger_.add_sink(s);
      system.logger_.set_level(mlog::lvl_trace);
      return s;
    }();
    return sink;
  }
  // Clears what earlier tests logged, so each test reads only its own lines.
  void SetUp() override { Sink()->text.clear(); }
  const std::wstring& Logged() { return Sink()->text; }
};

struct MobileCase {
  const char* name;
  std::wstring text;
  bool looksLikeMobile;
  const wchar_t* clean; // the clean number logged
  const wchar_t* log;   // the reason logged, or nullptr
};

class MobileNumber : public ProgramLog, public ::testing::WithParamInterface<MobileCase> {};

TEST_P(MobileNumber, LooksLikeAMobileNumberAfterCleaning) {
  const MobileCase& c = GetParam();
  EXPECT_EQ(AMX_Sendora::IsLookLikeMobileNumber(c.text), c.looksLikeMobile);
  // The trailing space after > marks the end of the cleaned number, so a shorter expected number
  // cannot match the start of a longer one.
  EXPECT_NE(Logged().find(std::wstring(L"clearNumber<") + c.clean + L"> "), std::wstring::npos)
      << Logged();
  // Cases with nullptr check only the cleaned number and the result.
  if (c.log) {
    EXPECT_NE(Logged().find(c.log), std::wstring::npos) << Logged();
  }
}

// Cleaning drops spaces, brackets, dashes and letters and turns only the first leading 00 into +;
// at least seven digits are needed, the plus not counting, a plus anywhere but the front stays and
// fails, and letters alone clean to an empty number.
INSTANTIATE_TEST_SUITE_P(
    Numbers, MobileNumber,
    ::testing::Values(
        MobileCase{"PlusAndTenDigitsInGroups", L"+49 151 234 5678", true, L"+491512345678",
                   nullptr},
        MobileCase{"DoubleZeroForPlus", L"0049 151 234 5678", true, L"+491512345678", nullptr},
        MobileCase{"SixDigitsTooShort", L"123456", false, L"123456", L"Too short"},
        MobileCase{"SevenDigits", L"1234567", true, L"1234567", nullptr},
        MobileCase{"PlusWithSixDigits", L"+123456", false, L"+123456", L"Too short"},
        MobileCase{"PlusWithSevenDigits", L"+1234567", true, L"+1234567", nullptr},
        MobileCase{"PlusInTheMiddle", L"12+3456789", false, L"12+3456789", nullptr},
        MobileCase{"Letters", L"abc", false, L"", L"Is empty"},
        MobileCase{"LocalWithAreaCode", L"(02) 9876-5432", true, L"0298765432", nullptr},
        MobileCase{"OnlyTheFirstDoubleZero", L"00 00 123 4567", true, L"+001234567", nullptr}),
    sendora_test::CaseName());

} // namespace
