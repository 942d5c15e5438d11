// The service's SMS part counter against the shared table of texts
// (sms-text-cases.json, which the gateway library's counter must meet too).
#include "GatewaydProcess.h"

#include "gatewayd/SmsText.h"

#include <gtest/gtest.h>

namespace {

using gatewayd::CountSmsText;
using gatewayd::SmsCoding;
using nlohmann::json;

// One row of the shared table: the coding the counter must choose, and the units and parts it must
// report for that coding.
struct TextCase {
  std::string name;
  std::string text;
  SmsCoding coding;
  std::size_t units, parts;
};

std::vector<TextCase> LoadCases() {
  const json doc = json::parse(sendora_test::ReadFile(std::string(SENDORA_SOURCE_DIR) +
                                                      "/tests/service/sms-text-cases.json"));
  std::vector<TextCase> cases;
  for (const json& c : doc["cases"]) {
    std::string text;
    // Each text entry is a list of [string, repeat] pairs, joined in order; for example ["ab", 3]
    // adds "ababab", and a repeat of 0 or less adds nothing.
    for (const json& piece : c["text"])
      for (int i = 0; i < piece[1].get<int>(); ++i)
        text += piece[0].get<std::string>();
    // Any coding other than "gsm7" is expected as Ucs2.
    cases.push_back({c["name"], text, c["coding"] == "gsm7" ? SmsCoding::Gsm7 : SmsCoding::Ucs2,
                     c["units"], c["parts"]});
  }
  return cases;
}

class SmsTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(SmsTextTable, CountsCodingUnitsAndParts) {
  const TextCase& c = GetParam();
  const auto info = CountSmsText(c.text);
  EXPECT_EQ(info.coding, c.coding);
  EXPECT_EQ(info.units, c.units);
  EXPECT_EQ(info.parts, c.parts);
}

// Each row's name becomes the instance name, so gtest needs the names to be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shared, SmsTextTable, ::testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SmsText, EmptyTextHasNoParts) {
  const auto info = CountSmsText("");
  EXPECT_EQ(info.coding, SmsCoding::Gsm7);
  EXPECT_EQ(info.units, 0u);
  EXPECT_EQ(info.parts, 0u);
}

TEST(SmsText, SeptetsOfSingleCharacters) {
  // The expected septets per code point: 1 for the basic GSM table, 2 for the extension table (an
  // escape septet plus the character), and 0 where the GSM alphabet has no such character.
  const std::pair<char32_t, int> cases[] = {
      {U'A', 1},   {U'@', 1},   {U'$', 1},   {U'\n', 1},  {U'{', 2},   {U'\\', 2},
      {U'|', 2},   {0x20AC, 2}, {0x0C, 2},   {U'`', 0},   {0x1B, 0},   {U'\t', 0},
      {0x00E7, 0}, {0x00C7, 1}, {0x00E9, 1}, {0x00E0, 1}, {0x00E1, 0}, {0x0394, 1},
      {0x03B4, 0}, {0x00A4, 1}, {0x00A2, 0}, {0x1F600, 0}};
  for (const auto& [c, septets] : cases)
    EXPECT_EQ(gatewayd::GsmSeptets(c), septets) << "U+" << std::hex << static_cast<int>(c);
}

TEST(SmsText, MalformedUtf8BecomesReplacementCharacters) {
  // Each byte of a sequence that cannot be decoded becomes its own U+FFFD. The overlong pair
  // therefore gives two, and the encoded surrogate gives three.
  const std::pair<std::string, std::u32string> cases[] = {
      {"a\xE2\x82\xAC", U"a\u20AC"},           {"\xC3", U"\uFFFD"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},           // overlong "/"
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"}, // a surrogate written in UTF-8
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
  };
  for (const auto& [utf8, expected] : cases)
    EXPECT_EQ(gatewayd::DecodeUtf8(utf8), expected);
  // The U+FFFD from a lone lead byte has no GSM septet, so the text falls to Ucs2.
  EXPECT_EQ(CountSmsText("\xC3").coding, SmsCoding::Ucs2);
}

} // namespace
