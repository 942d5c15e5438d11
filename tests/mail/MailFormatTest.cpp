// The pure parts of the mail stack: the encoders, addresses, the header
// block, the body bytes and the reading of replies.
#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_SMTP.h"
#include "amx/MailEncoding.h"
#include "rules/GsmAlphabet.h"

#include "Failure.h"
#include "NamedCases.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

using namespace AMX::Convert;
using namespace AMX::Net::SMTP;

namespace {

using sendora_test::operator<<;

// "Привет" and a name, as wide text and as the UTF-8 bytes a reader needs.
const std::wstring kPrivet = L"\u041F\u0440\u0438\u0432\u0435\u0442";
// Two bytes per Cyrillic letter, 12 bytes for the six letters.
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
// Cyrillic letters, so a display name made of them has to be encoded in headers.
const std::wstring kAnna = L"\u0410\u043D\u043D\u0430";

// --- Encoders ----------------------------------------------------------------

struct WordCase {
  const char* name;
  std::string charset;
  std::string bytes;
  std::string expected;
};
// EncodeWord wraps already-encoded bytes as a Q-encoded word, naming the given charset.
class EncodeWordTest : public testing::TestWithParam<WordCase> {};
TEST_P(EncodeWordTest, Encodes) {
  EXPECT_EQ(EncodeWord(GetParam().charset, GetParam().bytes), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeWordTest,
    testing::Values(WordCase{"Space", "UTF-8", "a b", "=?UTF-8?Q?a=20b?="},
                    WordCase{"Empty", "UTF-8", "",
                             "=?UTF-8?Q?"
                             "?="},
                    WordCase{"Specials", "UTF-8", "=?_", "=?UTF-8?Q?=3D=3F=5F?="},
                    WordCase{"EdgesOfTheLiteralRange", "ASCII", "!<>~", "=?ASCII?Q?!<>~?="},
                    WordCase{"ControlAndHighBytes", "UTF-8", "\t\x7F\r\n\xD0\x96",
                             "=?UTF-8?Q?=09=7F=0D=0A=D0=96?="},
                    WordCase{"Cyrillic", "UTF-8", kPrivetUtf8,
                             "=?UTF-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?="}),
    sendora_test::CaseName());

struct GsmCase {
  const char* name;
  std::wstring text;
  bool nonGsm;
};
class GsmTest : public testing::TestWithParam<GsmCase> {};
TEST_P(GsmTest, Classifies) {
  EXPECT_EQ(IsContainAnyNonGSMCharacter(GetParam().text), GetParam().nonGsm);
}
// Braces and the euro sign count as GSM, and so do the capital C cedilla, CR and LF, and the
// capital Omega. The small c cedilla, grave accent, tab, small omega, Cyrillic and a character
// beyond the BMP do not. Empty text has no non-GSM character.
INSTANTIATE_TEST_SUITE_P(
    Table, GsmTest,
    testing::Values(GsmCase{"BracesAndEuro", L"Hello {world} \u20AC5", false},
                    GsmCase{"GraveAccent", L"a`b", true},
                    GsmCase{"CapitalCedilla", L"\u00C7a va", false},
                    GsmCase{"SmallCedilla", L"\u00E7a va", true}, GsmCase{"Tab", L"a\tb", true},
                    GsmCase{"Empty", L"", false}, GsmCase{"LineEnds", L"a\r\nb", false},
                    GsmCase{"GreekCapital", L"\u03A9", false},
                    GsmCase{"GreekSmall", L"\u03C9", true}, GsmCase{"Cyrillic", kPrivet, true},
                    GsmCase{"BeyondTheBmp", L"\U0001F600", true}),
    sendora_test::CaseName());

// --- Addresses ---------------------------------------------------------------

struct AddressCase {
  const char* name;
  std::wstring text;
  std::string displayName;
  std::string address;
  bool needsEncoding;
};
class ParseAddressTest : public testing::TestWithParam<AddressCase> {};
TEST_P(ParseAddressTest, Parses) {
  // The display name and address come back as bytes, the name as UTF-8. needsEncoding_ is set only
  // for the Cyrillic name in these cases.
  const Address a = ParseAddress(GetParam().text);
  EXPECT_EQ(a.displayName_, GetParam().displayName);
  EXPECT_EQ(a.address_, GetParam().address);
  EXPECT_EQ(a.needsEncoding_, GetParam().needsEncoding);
}
// Blanks are trimmed and a trailing comment is dropped. When the brackets are empty or out of
// order, the whole text becomes the address. Wide characters in the address keep only their low
// byte, so U+0141 becomes "A".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAddressTest,
    testing::Values(
        AddressCase{"QuotedNameAngles", L"\"Ann\" <ann@x.org>", "Ann", "ann@x.org", false},
        AddressCase{"NameParentheses", L"Ann (ann@x.org)", "Ann", "ann@x.org", false},
        AddressCase{"Bare", L"ann@x.org", "", "ann@x.org", false},
        AddressCase{"AnglesOnly", L"<ann@x.org>", "", "ann@x.org", false},
        AddressCase{"SpacesAndTail", L"  \"Ann B\"  < ann@x.org > (tail)", "Ann B", "ann@x.org",
                    false},
        AddressCase{"EmptyAnglesAreNoBrackets", L"Ann <>", "", "Ann <>", false},
        AddressCase{"CloseBeforeOpenFallsBack", L"a > b <c", "", "a > b <c", false},
        AddressCase{"CyrillicName", kAnna + L" <a@x.org>", "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0",
                    "a@x.org", true},
        AddressCase{"HighCharactersInAddressLoseTheirHighByte", L"<\u0141x@y>", "", "Ax@y", false}),
    sendora_test::CaseName());

struct FormatCase {
  const char* name;
  std::wstring displayName;
  std::string address;
  std::string expected;
};
class FormatAddressTest : public testing::TestWithParam<FormatCase> {};
TEST_P(FormatAddressTest, Formats) {
  EXPECT_EQ(FormatAddress(Address(GetParam().displayName, GetParam().address)),
            GetParam().expected);
}
// A name is quoted only when it is plain; the Latin-1 É is GSM but is still encoded. A CR LF in a
// name is encoded as =0D=0A, so the name cannot start a new header line. Characters beyond the BMP
// are encoded as standard four-byte UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatAddressTest,
    testing::Values(FormatCase{"NoName", L"", "a@x.org", "a@x.org"},
                    FormatCase{"GsmName", L"Ann B", "a@x.org", "\"Ann B\" <a@x.org>"},
                    FormatCase{"GsmLatin1NameIsEncoded", L"\u00C9mile", "e@x.org",
                               "=?UTF-8?Q?=C3=89mile?= <e@x.org>"},
                    FormatCase{"CyrillicName", kAnna, "a@x.org",
                               "=?UTF-8?Q?=D0=90=D0=BD=D0=BD=D0=B0?= <a@x.org>"},
                    FormatCase{"LineBreakInNameIsEncoded", L"Ann\r\nBcc: e@vil", "a@x.org",
                               "=?UTF-8?Q?Ann=0D=0ABcc:=20e@vil?= <a@x.org>"},
                    FormatCase{"BeyondTheBmpInStandardUtf8", L"\U0001F600", "a@x.org",
                               "=?UTF-8?Q?=F0=9F=98=80?= <a@x.org>"}),
    sendora_test::CaseName());

struct RecipientsCase {
  const char* name;
  std::wstring list;
  std::vector<std::pair<std::string, std::string>> expected;
};
class AddRecipientsTest : public testing::TestWithParam<RecipientsCase> {};
TEST_P(AddRecipientsTest, Splits) {
  Message m;
  // This seeded entry is not in any expected list, so AddRecipients replaces the recipients rather
  // than appending to them.
  m.to_.push_back(Address(L"old", "old@x"));
  // The return value is the number of addresses read from the list.
  EXPECT_EQ(m.AddRecipients(GetParam().list), static_cast<int>(GetParam().expected.size()));
  std::vector<std::pair<std::string, std::string>> got;
  for (const Address& a : m.to_)
    got.emplace_back(a.displayName_, a.address_);
  EXPECT_EQ(got, GetParam().expected);
}
// Items are split at "," and ";" only outside quotes, and empty items are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, AddRecipientsTest,
    testing::Values(RecipientsCase{"CommaInsideQuotes",
                                   L"\"Doe, J\" <j@x>; k@y",
                                   {{"Doe, J", "j@x"}, {"", "k@y"}}},
                    RecipientsCase{"Empty", L"", {}},
                    RecipientsCase{"EmptyItemsDropped", L"a@x,, ;b@y;", {{"", "a@x"}, {"", "b@y"}}},
                    RecipientsCase{"CopyListForm",
                                   L"\"Ann\" <ann@x.org>; \"0412 000 111\" <b@y.org>",
                                   {{"Ann", "ann@x.org"}, {"0412 000 111", "b@y.org"}}},
                    RecipientsCase{"SemicolonInsideQuotes", L"\"a;b\" <c@d>", {{"a;b", "c@d"}}}),
    sendora_test::CaseName());

// --- Message -----------------------------------------------------------------

TEST(Message, SetTextMakesEveryLineEndCrLf) {
  Message m;
  m.root_.contentType_ = "text/html";
  // CR, LF and CRLF each become CRLF. LF followed by CR is two line ends, which gives
  // "d\r\n\r\ne".
  m.SetText(L"a\rb\nc\r\nd\n\re");
  EXPECT_EQ(m.root_.text_, L"a\r\nb\r\nc\r\nd\r\n\r\ne");
  // SetText also resets the content type to text/plain.
  EXPECT_EQ(m.root_.contentType_, "text/plain");
}

struct BodyCase {
  const char* name;
  std::string charset;
  std::wstring text;
  std::string expected;
};
class GetBodyTest : public testing::TestWithParam<BodyCase> {};
TEST_P(GetBodyTest, Bytes) {
  Message m;
  m.root_.charset_ = GetParam().charset;
  m.root_.text_ = GetParam().text;
  // With EightBit, GetBody converts the text to the charset's bytes, makes line ends CRLF and
  // dot-stuffs every line that begins with a dot.
  EXPECT_EQ(m.GetBody(TransferEncoding::EightBit), GetParam().expected);
}
// The first line is stuffed too, and a lone "." line becomes "..", so the body never carries the
// terminator. The charset name is matched without regard to case. ASCII keeps each character's low
// byte: é gives 0xE9 and Ł gives 0x41.
INSTANTIATE_TEST_SUITE_P(
    Table, GetBodyTest,
    testing::Values(BodyCase{"FirstLineASingleDot", "UTF-8", L".\r\nx", "..\r\nx"},
                    BodyCase{"LaterLineDotLetter", "UTF-8", L"a\r\n.b\r\n..c", "a\r\n..b\r\n...c"},
                    BodyCase{"NeverTheTerminator", "UTF-8", L"a\r\n.\r\nb", "a\r\n..\r\nb"},
                    BodyCase{"BareLineEndsBecomeCrLf", "UTF-8", L"a\n.\rb", "a\r\n..\r\nb"},
                    BodyCase{"Utf8", "UTF-8", kPrivet, kPrivetUtf8},
                    BodyCase{"Utf8WithoutCase", "utf-8", L"\u00E9", "\xC3\xA9"},
                    BodyCase{"Utf8BeyondTheBmp", "UTF-8", L"\U0001F600", "\xF0\x9F\x98\x80"},
                    BodyCase{"AsciiKeepsTheLowByte", "ASCII", L"\u00E9\u0141", "\xE9\x41"},
                    // Narrowing can make CR and LF; they still get dot-stuffed.
                    BodyCase{"NarrowedLineEndsAreStuffed", "ASCII", L"a\u010D\u010A.\u010D\u010Ab",
                             "a\r\n..\r\nb"}),
    sendora_test::CaseName());

struct QuotedCase {
  const char* name;
  std::string bytes;
  std::string encoded;
};
class QuotedPrintableTest : public testing::TestWithParam<QuotedCase> {};
TEST_P(QuotedPrintableTest, EncodesAndDecodesBack) {
  // Each case must encode exactly as expected and decode back to the original bytes.
  const std::string encoded = EncodeQuotedPrintable(GetParam().bytes);
  EXPECT_EQ(encoded, GetParam().encoded);
  EXPECT_EQ(DecodeQuotedPrintable(encoded), GetParam().bytes);
  size_t longest = 0;
  // Measures every line between CRLFs. Npos is clamped to the size, and from runs past the end to
  // stop the loop. For "x=20\r\n=C3=A9", both lines are 4 long.
  for (size_t from = 0; from <= encoded.size();) {
    const size_t end = std::min(encoded.find("\r\n", from), encoded.size());
    longest = std::max(longest, end - from);
    from = end + 2;
  }
  EXPECT_LE(longest, 76u);
}
// A blank or tab before a line end or at the end is escaped, so it survives transport, while inner
// blanks stay. 100 "a" gives 75 plus "=" (76 characters), then 25. With 74 "a", adding "=3D" would
// make 77, so the whole escape moves to the next line.
INSTANTIATE_TEST_SUITE_P(
    Table, QuotedPrintableTest,
    testing::Values(QuotedCase{"EqualsSign", "a=b", "a=3Db"},
                    QuotedCase{"BlankBeforeLineEndAndUtf8", "x \r\n\xC3\xA9", "x=20\r\n=C3=A9"},
                    QuotedCase{"TabAtTheEnd", "x\t", "x=09"},
                    QuotedCase{"InnerBlanksStay", "a b\tc", "a b\tc"},
                    QuotedCase{"LongLineGetsSoftBreaks", std::string(100, 'a'),
                               std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
                    // An escape is never cut by a soft break.
                    QuotedCase{"EscapeMovesToTheNextLine", std::string(74, 'a') + "=",
                               std::string(74, 'a') + "=\r\n=3D"},
                    QuotedCase{"StrayCrAndLf", "a\rb\nc", "a=0Db=0Ac"},
                    QuotedCase{"DotStaysForTheStuffing", ".\r\n.x", ".\r\n.x"}),
    sendora_test::CaseName());

TEST(QuotedPrintable, DecodesWhatOthersWrite) {
  // Lowercase hex decodes, and blanks before a bare LF are dropped. "=\n" is a soft break without
  // a CR.
  EXPECT_EQ(DecodeQuotedPrintable("=c3=a9 \n=\n"), "\xC3\xA9\n");
  EXPECT_EQ(DecodeQuotedPrintable("a=3Db=\r\nc"), "a=bc");
  // Escapes that are not two hex digits are kept as written.
  EXPECT_EQ(DecodeQuotedPrintable("100%=ZZ and =4"), "100%=ZZ and =4");
  // Blanks between "=" and the line end still make a soft break.
  EXPECT_EQ(DecodeQuotedPrintable("soft =  \r\nbreak"), "soft break");
}

struct EncodingCase {
  const char* name;
  std::string bytes;
  bool eightBitMime;
  TransferEncoding expected;
};
class TransferEncodingTest : public testing::TestWithParam<EncodingCase> {};
TEST_P(TransferEncodingTest, Chooses) {
  EXPECT_EQ(ChooseTransferEncoding(GetParam().bytes, GetParam().eightBitMime), GetParam().expected);
}
// ASCII is 7bit without 8BITMIME, and UTF-8 is 8bit only when the server offers 8BITMIME. 998
// octets per line is the limit, so 999 octets, a NUL or a bare LF forces quoted-printable even
// with 8BITMIME.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferEncodingTest,
    testing::Values(
        EncodingCase{"AsciiAnywhere", "Hi\r\n.\r\n", false, TransferEncoding::SevenBit},
        EncodingCase{"Utf8To8BitMime", kPrivetUtf8, true, TransferEncoding::EightBit},
        EncodingCase{"Utf8Elsewhere", kPrivetUtf8, false, TransferEncoding::QuotedPrintable},
        EncodingCase{"LineOf998", std::string(998, 'a') + "\r\nb", false,
                     TransferEncoding::SevenBit},
        EncodingCase{"LineOf999", std::string(999, 'a'), true, TransferEncoding::QuotedPrintable},
        EncodingCase{"NulByte", std::string("a\0b", 3), true, TransferEncoding::QuotedPrintable},
        EncodingCase{"BareLf", "a\nb", true, TransferEncoding::QuotedPrintable}),
    sendora_test::CaseName());

TEST(Message, QuotedPrintableBodyIsDotStuffedAfterEncoding) {
  Message m;
  // Becomes ".é=" CRLF and then 80 dots.
  m.SetText(L".\u00E9=\n" + std::wstring(80, L'.'));
  // A soft break can start a line with a dot as well.
  EXPECT_EQ(m.GetBody(TransferEncoding::QuotedPrintable),
            "..=C3=A9=3D\r\n" + std::string(76, '.') + "=\r\n" + std::string(6, '.'));
}

struct SubjectCase {
  const char* name;
  std::wstring subject;
  std::string charset;
  std::string expected;
};
class SubjectTest : public testing::TestWithParam<SubjectCase> {};
TEST_P(SubjectTest, Line) {
  EXPECT_EQ(FormSubjectLine(GetParam().subject, GetParam().charset), GetParam().expected);
}
std::wstring Repeat(const std::wstring& text, int n) {
  std::wstring out;
  for (int i = 0; i < n; ++i)
    out += text;
  return out;
}
std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += text;
  return out;
}
// Empty gives "Subject: " with no line end. Plain text folds after 78 bytes with CRLF and a space.
// A grave accent is not GSM, so it forces an encoded word even though Q keeps it literal. 57
// source bytes fit in one word for ASCII too. The euro is GSM but is still encoded.
INSTANTIATE_TEST_SUITE_P(
    Table, SubjectTest,
    testing::Values(SubjectCase{"Empty", L"", "UTF-8", "Subject: "},
                    SubjectCase{"PhoneNumbersStayPlain", L"+61 412 000 111, 0412 000 222", "UTF-8",
                                "Subject: +61 412 000 111, 0412 000 222"},
                    SubjectCase{"PlainFoldsEvery78Bytes", std::wstring(100, L'a'), "UTF-8",
                                "Subject: " + std::string(78, 'a') + "\r\n " +
                                    std::string(22, 'a')},
                    SubjectCase{"CyrillicIsOneWord", kPrivet, "UTF-8",
                                "Subject: =?UTF-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?="},
                    // 40 two-byte letters: 57 bytes would split a letter, so 56 + 24.
                    SubjectCase{"LongCyrillicCutsBetweenLetters", Repeat(L"\u0416", 40), "UTF-8",
                                "Subject: =?UTF-8?Q?" + Repeat("=D0=96", 28) + "?=\r\n =?UTF-8?Q?" +
                                    Repeat("=D0=96", 12) + "?="},
                    SubjectCase{"AsciiCharsetSameChunk", std::wstring(57, L'`'), "ASCII",
                                "Subject: =?ASCII?Q?" + std::string(57, '`') + "?="},
                    SubjectCase{"GsmEuroIsEncodedNotNarrowed", L"\u20AC 5", "UTF-8",
                                "Subject: =?UTF-8?Q?=E2=82=AC=205?="},
                    SubjectCase{"LineBreakIsEncoded", L"a\r\nBcc: x", "UTF-8",
                                "Subject: =?UTF-8?Q?a=0D=0ABcc:=20x?="}),
    sendora_test::CaseName());

// The weekday is given, not computed, so the cases have to match it to the date themselves. tm_mon
// counts from 0, and tm_gmtoff is the zone offset in seconds east of UTC.
std::tm Tm(int year, int mon, int mday, int wday, int h, int m, int s, long gmtoff) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_wday = wday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_gmtoff = gmtoff;
  return t;
}

struct DateCase {
  const char* name;
  std::tm time;
  std::string expected;
};
class DateTest : public testing::TestWithParam<DateCase> {};
TEST_P(DateTest, Line) {
  EXPECT_EQ(FormDateHeader(&GetParam().time), GetParam().expected);
}
// 19800 s is 5 h 30 min, giving +0530, and -12600 s gives -0330. -1800 keeps the minus sign with
// zero hours, giving -0030. The day has no leading zero.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTest,
    testing::Values(DateCase{"SydneySummer", Tm(2009, 0, 4, 0, 8, 5, 9, 11 * 3600),
                             "Date: Sun, 4 Jan 2009 08:05:09 +1100\r\n"},
                    DateCase{"India", Tm(2010, 11, 31, 5, 23, 59, 58, 19800),
                             "Date: Fri, 31 Dec 2010 23:59:58 +0530\r\n"},
                    DateCase{"NewfoundlandWinter", Tm(2011, 1, 14, 1, 0, 0, 0, -12600),
                             "Date: Mon, 14 Feb 2011 00:00:00 -0330\r\n"},
                    DateCase{"HalfAnHourWest", Tm(2012, 6, 7, 6, 12, 30, 1, -1800),
                             "Date: Sat, 7 Jul 2012 12:30:01 -0030\r\n"},
                    DateCase{"Utc", Tm(2024, 2, 10, 0, 1, 2, 3, 0),
                             "Date: Sun, 10 Mar 2024 01:02:03 +0000\r\n"}),
    sendora_test::CaseName());

TEST(DateHeader, RefusesWhatLocalTimeCannotGive) {
  const std::tm before = Tm(2009, 0, 4, -1, 0, 0, 0, 0);
  const std::tm after = Tm(2009, 0, 4, 7, 0, 0, 0, 0);
  // The exception text is the condition that failed, so each bad input can be told apart by its
  // text.
  const std::pair<const std::tm*, std::wstring> cases[] = {{nullptr, L"timeinfo == NULL"},
                                                           {&before, L"timeinfo->tm_wday >= 0"},
                                                           {&after, L"timeinfo->tm_wday <= 6"}};
  for (const auto& c : cases) {
    const CAMXException e = sendora_test::Failure([&] { FormDateHeader(c.first); });
    EXPECT_EQ(e.text(), c.second);
    // All three fail with code -1.
    EXPECT_EQ(e.code(), -1);
  }
}

// In POSIX TZ, "-5:30" means 5:30 ahead of UTC. tzset applies it before the argument-free
// FormDateHeader reads the local time.
TEST(DateHeader, NowCarriesTheLocalZone) {
  ::setenv("TZ", "<+0530>-5:30", 1);
  ::tzset();
  const std::string line = FormDateHeader();
  EXPECT_TRUE(std::regex_match(line, std::regex("Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), "
                                                "[1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} "
                                                "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0530\r\n")))
      << line;
}

TEST(Message, HeaderLinesInTheirOrder) {
  Message m;
  m.from_ = Address(L"Ann Example", "ann@x.org");
  ASSERT_EQ(m.AddRecipients(L"\"Bob\" <b@x>; " + kAnna + L" <a@y>; c@z"), 3);
  m.subject_ = kPrivet;
  m.mailer_ = "Sendora3";
  // The charset was never set, so UTF-8 is the default. The encoding argument sets
  // Content-Transfer-Encoding.
  const std::string header = m.GetHeader(TransferEncoding::QuotedPrintable);
  // Each further recipient goes on its own folded line after ",\r\n ". The Message-ID ends with
  // the sender's domain.
  const std::regex expected("From: \"Ann Example\" <ann@x\\.org>\r\n"
                            "To: \"Bob\" <b@x>,\r\n"
                            " =\\?UTF-8\\?Q\\?=D0=90=D0=BD=D0=BD=D0=B0\\?= <a@y>,\r\n"
                            " c@z\r\n"
                            "Subject: =\\?UTF-8\\?Q\\?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82\\?=\r\n"
                            "X-Mailer: Sendora3\r\n"
                            "MIME-Version: 1\\.0\r\n"
                            "Content-Type: text/plain; charset=UTF-8\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n"
                            "Date: [^\r\n]+\r\n"
                            "Message-ID: <[0-9]{8}T[0-9]{6}\\.[0-9a-f]{16}@x\\.org>\r\n");
  EXPECT_TRUE(std::regex_match(header, expected)) << header;
}

TEST(Message, HeaderWithoutMailerOrRecipients) {
  Message m;
  m.from_ = Address(L"", "ann@x.org");
  m.root_.charset_ = "ASCII";
  const std::string header = m.GetHeader(TransferEncoding::SevenBit);
  // To and Subject are written even when empty, while X-Mailer is left out when no mailer is set.
  const std::string expected = "From: ann@x.org\r\nTo: \r\nSubject: \r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=ASCII\r\n"
                               "Content-Transfer-Encoding: 7bit\r\nDate: ";
  EXPECT_EQ(header.substr(0, expected.size()), expected);
  EXPECT_EQ(header.find("X-Mailer"), std::string::npos);
}

// Two mails never share an identifier, and one always has a domain.
TEST(MessageId, UniqueAndAtTheSendersDomain) {
  const std::string first = MakeMessageId("ann@mail.x.org");
  // Two identifiers made back to back still differ.
  EXPECT_NE(first, MakeMessageId("ann@mail.x.org"));
  EXPECT_EQ(first.substr(first.size() - 12), "@mail.x.org>");
  // None of these senders has a usable domain, yet every identifier still ends in a host-like
  // domain.
  for (const char* sender : {"", "ann", "ann@", "ann@bad domain", "ann@x..org", "a@<x>"}) {
    const std::string id = MakeMessageId(sender);
    EXPECT_TRUE(
        std::regex_match(id, std::regex("<[0-9T]+\\.[0-9a-f]{16}@[A-Za-z0-9][-A-Za-z0-9.]*>")))
        << sender << " => " << id;
  }
}

// --- Replies -----------------------------------------------------------------

struct ReplyCase {
  const char* name;
  std::string text;
  bool complete;
  int code;
};
class ParseReplyTest : public testing::TestWithParam<ReplyCase> {};
TEST_P(ParseReplyTest, Reads) {
  int code = 0;
  // A reply is complete only when its last line has a code, a blank and CRLF; the last line's code
  // is the one reported. Incomplete replies leave code at 0.
  EXPECT_EQ(ParseReply(GetParam().text, code), GetParam().complete);
  EXPECT_EQ(code, GetParam().code);
}
// "250\r\n" lacks the blank and so is incomplete, while "354 \r\n" is complete. The final 550 wins
// over the 250 continuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseReplyTest,
    testing::Values(ReplyCase{"OneLine", "250 OK\r\n", true, 250},
                    ReplyCase{"MultiLine", "250-a\r\n250-AUTH LOGIN\r\n250 HELP\r\n", true, 250},
                    ReplyCase{"ContinuationOnly", "250-a\r\n250-b\r\n", false, 0},
                    ReplyCase{"NoLineEndYet", "250 OK", false, 0},
                    ReplyCase{"PieceEndsMidLine", "250-a\r\n250 H", false, 0},
                    ReplyCase{"CodeOnly", "250\r\n", false, 0},
                    ReplyCase{"CodeAndSpace", "354 \r\n", true, 354},
                    ReplyCase{"ShortLastLine", "250-a\r\nX\r\n", false, 0},
                    ReplyCase{"LastLineDecides", "250-a\r\n550 no\r\n", true, 550}),
    sendora_test::CaseName());

TEST(ParseReply, ACodeThatIsNoNumberIsAnError) {
  int code = 0;
  // The code must be three digits; the letter O in "25O" raises an exception with code -1.
  const CAMXException e = sendora_test::Failure([&] { ParseReply("25O OK\r\n", code); });
  EXPECT_EQ(e.text(), L"The reply code is not a number: Response<25O OK> ");
  EXPECT_EQ(e.code(), -1);
}

struct AuthCase {
  const char* name;
  std::string ehlo;
  std::string methods;
  AuthMethod method;
};
class AuthChoiceTest : public testing::TestWithParam<AuthCase> {};
TEST_P(AuthChoiceTest, Chooses) {
  // The methods come from a "250-AUTH" continuation line, uppercased.
  const std::string methods = AuthMethodsOffered(GetParam().ehlo);
  EXPECT_EQ(methods, GetParam().methods);
  // LOGIN is preferred over PLAIN, and CRAM-MD5 alone gives None.
  EXPECT_EQ(ChooseAuthenticationMethod(methods), GetParam().method);
}
// The keyword must be uppercase "AUTH" on a continuation line, so an AUTH on the final "250 " line
// is not read. The method names may be in any case.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthChoiceTest,
    testing::Values(AuthCase{"LoginPreferred", "250-x\r\n250-AUTH PLAIN LOGIN\r\n250 HELP\r\n",
                             "PLAIN LOGIN", AuthMethod::Login},
                    AuthCase{"PlainWithCram", "250-x\r\n250-AUTH CRAM-MD5 PLAIN\r\n250 HELP\r\n",
                             "CRAM-MD5 PLAIN", AuthMethod::Plain},
                    AuthCase{"CramOnly", "250-x\r\n250-AUTH CRAM-MD5\r\n250 HELP\r\n", "CRAM-MD5",
                             AuthMethod::None},
                    AuthCase{"AuthLineLast", "250-x\r\n250 AUTH LOGIN PLAIN\r\n", "",
                             AuthMethod::None},
                    AuthCase{"LowerCaseMethods", "250-x\r\n250-AUTH plain login\r\n250 HELP\r\n",
                             "PLAIN LOGIN", AuthMethod::Login},
                    AuthCase{"LowerCaseKeyword", "250-x\r\n250-auth LOGIN\r\n250 HELP\r\n", "",
                             AuthMethod::None},
                    AuthCase{"NoAuthLine", "250-x\r\n250 HELP\r\n", "", AuthMethod::None}),
    sendora_test::CaseName());

TEST(ExtensionOffer, ReadsTheKeywordLines) {
  EXPECT_TRUE(IsExtensionOffered("250-x\r\n250-STARTTLS\r\n250 HELP\r\n", "STARTTLS"));
  // Unlike AUTH, extensions are found on the final line too, and matched without regard to case.
  EXPECT_TRUE(IsExtensionOffered("250-x\r\n250 starttls\r\n", "STARTTLS"));
  EXPECT_TRUE(IsExtensionOffered("250-x\r\n250-8bitmime\r\n250 OK\r\n", "8BITMIME"));
  // Parameters after the keyword still count as an offer.
  EXPECT_TRUE(IsExtensionOffered("250-x\r\n250-SIZE 52428800\r\n250 OK\r\n", "SIZE"));
  // The whole keyword must match; a longer word does not count.
  EXPECT_FALSE(IsExtensionOffered("250-x\r\n250-STARTTLSX\r\n250 HELP\r\n", "STARTTLS"));
  // The first line is the server's greeting name and is never searched for keywords.
  EXPECT_FALSE(IsExtensionOffered("250-x STARTTLS\r\n250 HELP\r\n", "STARTTLS"));
  EXPECT_FALSE(IsExtensionOffered("250-x\r\n250 OK\r\n", "8BITMIME"));
}

TEST(Security, FromTheSetting) {
  EXPECT_EQ(SecurityFromSetting(0), Security::Plain);
  EXPECT_EQ(SecurityFromSetting(1), Security::Tls);
  EXPECT_EQ(SecurityFromSetting(2), Security::StartTls);
  // Values other than 1 and 2 fall back to plain.
  EXPECT_EQ(SecurityFromSetting(7), Security::Plain);
}

} // namespace
