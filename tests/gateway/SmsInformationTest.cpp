// The library's AMX_GetSMSInformation: the parts, characters and truncation
// of a text as the program hands it over (the counting itself is the shared
// rule, tested in tests/rules).
#include "amx/AMX_Convert.h"
#include "gateway/AMX_API.h"
#include "gateway/AMX_Internal.h"

#include <gtest/gtest.h>

#include <string>

using AMX::Convert::Wide2UTF8;

namespace {

// wchar_t holds a whole code point here, so one emoji is one wchar_t.
const wchar_t kZhe = L'\u0416'; // Cyrillic capital Zhe, a UCS-2 character
const wchar_t kGrin = L'\U0001F600';

class SmsInformation : public ::testing::Test {
protected:
  void SetUp() override { AMX_Internal::ResetConfig(); }
};

struct Information {
  bool ok = false;
  int sms = -1;
  int chars = -1;
  bool unicode = false;
  bool truncated = false;
};

Information Inform(const std::string& utf8) {
  Information info;
  info.ok = AMX_GetSMSInformation(utf8.c_str(), &info.sms, &info.chars, &info.unicode,
                                  &info.truncated, 0, 0);
  return info;
}

TEST_F(SmsInformation, ReportsThePartsCharactersAndTruncation) {
  const struct {
    std::wstring text;
    int sms;
    int chars;
    bool unicode;
    bool truncated;
  } cases[] = {
      {L"Hello {world} \u20AC5", 1, 16, false, false},
      {std::wstring(161, L'a'), 2, 161, false, false},
      {std::wstring(919, L'a'), 7, 919, false, true},
      {std::wstring(403, kZhe), 7, 403, true, true},
      {L"", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Wide2UTF8(c.text.substr(0, 20)));
    const Information info = Inform(Wide2UTF8(c.text));
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.sms, c.sms);
    EXPECT_EQ(info.chars, c.chars);
    EXPECT_EQ(info.unicode, c.unicode);
    EXPECT_EQ(info.truncated, c.truncated);
  }
}

// The program hands over a character beyond the BMP as two three-byte
// surrogates; the same character in standard UTF-8 must count the same.
TEST_F(SmsInformation, BothUtf8FormsOfAnEmojiCountAsOneCharacter) {
  const std::string program = Wide2UTF8(std::wstring(36, kGrin));
  ASSERT_EQ(program.substr(0, 6), "\xED\xA0\xBD\xED\xB8\x80");
  std::string standard;
  for (int i = 0; i < 36; ++i)
    standard += "\xF0\x9F\x98\x80";
  for (const std::string& text : {program, standard}) {
    const Information info = Inform(text);
    EXPECT_EQ(info.chars, 36);
    EXPECT_EQ(info.sms, 2);
    EXPECT_TRUE(info.unicode);
  }
}

// The invalid-recipients dialog asks for the number of parts alone.
TEST_F(SmsInformation, AcceptsNullForEveryOutputButTheText) {
  int sms = -1;
  EXPECT_TRUE(AMX_GetSMSInformation("abc", &sms, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(sms, 1);
  EXPECT_TRUE(AMX_GetSMSInformation("abc", nullptr, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_FALSE(AMX_GetSMSInformation(nullptr, &sms, nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(AMX_GetLastErrorCode(), AMX_ERR_InvalidArgument);
  EXPECT_EQ(sms, 0);
}

} // namespace
