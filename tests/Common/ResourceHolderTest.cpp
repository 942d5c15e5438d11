/*
 * Tests AMX::ResourceHolder: the order in which lookups fall back across languages, numbers and
 * pictures, the supported-language list, the error logged for a missing string, the static
 * language-name tables, and the archive format. Archive tests write a holder to XML or to an
 * enciphered file, read it back and compare the Dump output. A parameterised suite damages a
 * stored fixture in many ways and checks that LoadXml raises a load error while keeping the
 * holder's content. The last fixture loads the Resources.dat the build produces and checks it
 * against a key list, the English placeholders and the help folders.
 */
#include "Common/AMX_ResourceHolder.h"

#include "amx/AMXException.h"
#include "amx/AMX_Convert.h"
#include "amx/AMX_FileUtilites.h"
#include "mlog/Log.h"
#include "mlog/LoggingSystem.h"

#include "Failure.h"
#include "NamedCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using AMX::ResourceHolder;
using sendora_test::ReadFile;
using sendora_test::TempDir;

namespace {

using sendora_test::operator<<;

const std::string kDataDir = SENDORA_TEST_DATA;

std::string PngBytes() {
  return ReadFile(kDataDir + "/resources-dot-1x1.png");
}

// Every string, number and picture of a holder, for comparing two.
std::string Dump(const ResourceHolder& holder) {
  std::ostringstream out;
  const AMX::ResourceTables& t = holder.GetTables();
  for (AMX_LanguageID lang : t.languages)
    out << "lang " << lang << "\n";
  for (const auto& key : t.numbers)
    for (const auto& v : key.second)
      out << "long " << AMX::Convert::Wide2UTF8(key.first) << "/" << v.first << "=" << v.second
          << "\n";
  for (const auto& key : t.strings)
    for (const auto& v : key.second)
      out << "string " << AMX::Convert::Wide2UTF8(key.first) << "/" << v.first << "="
          << AMX::Convert::Wide2UTF8(v.second) << "\n";
  for (const auto& key : t.bitmaps)
    for (const auto& v : key.second)
      out << "bitmap " << AMX::Convert::Wide2UTF8(key.first) << "/" << v.first << "="
          << v.second.size() << ":" << std::hash<std::string>()(v.second) << "\n";
  return out.str();
}

// Adds two languages and gives each key texts in a different set of languages, so each lookup case
// can tell which language its result came from.
ResourceHolder LookupHolder() {
  ResourceHolder holder;
  holder.AddLanguage(1);
  holder.AddLanguage(2);
  holder.SetString(L"OnlyNeutral", 0, L"neutral");
  holder.SetString(L"EnDe", 1, L"english");
  holder.SetString(L"EnDe", 2, L"deutsch");
  holder.SetString(L"OnlyEnglish", 1, L"english");
  holder.SetString(L"OnlyGerman", 2, L"deutsch");
  holder.SetString(L"NeutralAndEnglish", 0, L"neutral");
  holder.SetString(L"NeutralAndEnglish", 1, L"english");
  return holder;
}

struct LookupCase {
  AMX_LanguageID current;
  const wchar_t* key;
  AMX_LanguageID asked;
  const wchar_t* expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << AMX::Convert::Wide2UTF8(c.key) << " current " << c.current << " asked " << c.asked;
}

class ResourceLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ResourceLookup, FollowsFallbackOrder) {
  const LookupCase& c = GetParam();
  ResourceHolder holder = LookupHolder();
  holder.SetLanguage(c.current);
  EXPECT_EQ(holder.GetString(c.key, L"dflt", c.asked), c.expected);
}

// Taken together, these cases show that a lookup tries the asked language, then the current one,
// then English (1), then Neutral (0), and returns the default when none has the key. Language 13
// is asked as a language with no texts at all.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceLookup,
    ::testing::Values(
        // Neutral-only keys are found whatever the current language.
        LookupCase{0, L"OnlyNeutral", 13, L"neutral"},
        LookupCase{1, L"OnlyNeutral", 13, L"neutral"},
        LookupCase{2, L"OnlyNeutral", 13, L"neutral"},
        LookupCase{3, L"OnlyNeutral", 13, L"neutral"},
        LookupCase{11, L"OnlyNeutral", 13, L"neutral"},
        LookupCase{12, L"OnlyNeutral", 13, L"neutral"},
        // English before Neutral, the asked language before both.
        LookupCase{3, L"EnDe", 13, L"english"}, LookupCase{2, L"EnDe", 13, L"deutsch"},
        LookupCase{3, L"EnDe", 2, L"deutsch"}, LookupCase{2, L"EnDe", 1, L"english"},
        LookupCase{3, L"NeutralAndEnglish", 13, L"english"},
        LookupCase{0, L"NeutralAndEnglish", 13, L"neutral"},
        // Before SetLanguage the current language is Neutral: English still found.
        LookupCase{0, L"OnlyEnglish", 13, L"english"},
        // A language other than the asked, English or Neutral is never used.
        LookupCase{3, L"OnlyGerman", 13, L"dflt"}, LookupCase{3, L"Missing", 13, L"dflt"},
        LookupCase{3, L"OnlyGerman", 0, L"dflt"}));

// A new holder starts in Neutral (0). SetLanguage accepts 5 even though 5 was never added with
// AddLanguage.
TEST(ResourceHolder, StartsInNeutral) {
  ResourceHolder holder;
  EXPECT_EQ(holder.GetLanguage(), 0);
  holder.SetLanguage(5);
  EXPECT_EQ(holder.GetLanguage(), 5);
}

// With current language 4 and no entry for 4, the number comes from English (8), while asking for
// 0 gets Neutral (7). Leaving out the language argument uses the current language. A missing
// number gives the default, and a missing picture gives an empty string.
TEST(ResourceHolder, NumbersAndBitmapsFallBackLikeStrings) {
  ResourceHolder holder;
  holder.SetNumber(L"N", 0, 7);
  holder.SetNumber(L"N", 1, 8);
  holder.SetBitmap(L"B", 0, "neutral-bytes");
  holder.SetLanguage(4);
  EXPECT_EQ(holder.GetNumber(L"N", -1), 8);
  EXPECT_EQ(holder.GetNumber(L"N", -1, 0), 7);
  EXPECT_EQ(holder.GetNumber(L"Missing", -1), -1);
  EXPECT_EQ(holder.GetBitmapData(L"B"), "neutral-bytes");
  EXPECT_EQ(holder.GetBitmapData(L"Missing"), "");
}

TEST(ResourceHolder, SupportedLanguagesAscending) {
  ResourceHolder holder;
  // The duplicate 1 collapses to one entry, and the result is sorted whatever the order of the
  // AddLanguage calls.
  for (AMX_LanguageID lang : {11, 1, 5, 1})
    holder.AddLanguage(lang);
  EXPECT_EQ(holder.GetSupportedLanguages(), (std::vector<AMX_LanguageID>{1, 5, 11}));
}

// Records of the process logger, written to a file of a private folder.
class LoggedTest : public ::testing::Test {
protected:
  // SetUp points the process-wide logger at a base name inside the private folder. TearDown
  // repeats the call with an empty base, so later tests do not inherit this setting.
  void SetUp() override {
    base_ = dir_ / "trace";
    SetupLogging(base_, AMX::Logger::GetLoggingSystem(), false);
  }
  void TearDown() override { SetupLogging("", AMX::Logger::GetLoggingSystem(), false); }

  // Reads every file in the folder, rather than one fixed name derived from base_.
  std::string LogText() const {
    std::string text;
    for (const auto& item : fs::directory_iterator(dir_.Path()))
      text += ReadFile(item.path());
    return text;
  }

  TempDir dir_{"sendora-res"};
  std::string base_;
};

// GetString with only a key returns an empty default. The message shows the key and the returned
// value in angle brackets and is logged at ERROR level.
TEST_F(LoggedTest, MissingStringReturnsDefaultAndLogsError) {
  ResourceHolder holder = LookupHolder();
  EXPECT_EQ(holder.GetString(L"IDS_Nowhere"), L"");
  std::string log = LogText();
  EXPECT_NE(log.find("Empty resource string: id<IDS_Nowhere> retVal<> "), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
}

// A string that is found writes no such message.
TEST_F(LoggedTest, FoundStringLogsNoError) {
  ResourceHolder holder = LookupHolder();
  EXPECT_EQ(holder.GetString(L"OnlyNeutral"), L"neutral");
  EXPECT_EQ(LogText().find("Empty resource string"), std::string::npos);
}

struct NameCase {
  AMX_LanguageID lang;
  const wchar_t* native;
  const wchar_t* english;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << "language " << c.lang;
}

class LanguageNames : public ::testing::TestWithParam<NameCase> {};

// Both static name tables are indexed by language ID 0 to 12. Only Spanish (5) and Russian (11)
// have a native name that differs from the English one.
TEST_P(LanguageNames, MatchTable) {
  const NameCase& c = GetParam();
  EXPECT_EQ(ResourceHolder::GetLanguageName(c.lang), c.native);
  EXPECT_EQ(ResourceHolder::GetLanguageEnglishName(c.lang), c.english);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageNames,
    ::testing::Values(NameCase{0, L"Neutral", L"Neutral"}, NameCase{1, L"English", L"English"},
                      NameCase{2, L"German", L"German"}, NameCase{3, L"French", L"French"},
                      NameCase{4, L"Italian", L"Italian"}, NameCase{5, L"Espa\u00F1ol", L"Spanish"},
                      NameCase{6, L"Dutch", L"Dutch"}, NameCase{7, L"Swedish", L"Swedish"},
                      NameCase{8, L"Danish", L"Danish"}, NameCase{9, L"Portuguese", L"Portuguese"},
                      NameCase{10, L"Lithuanian", L"Lithuanian"},
                      NameCase{11, L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439", L"Russian"},
                      NameCase{12, L"Simplified Chinese", L"Simplified Chinese"}));

// IDs outside 0..12 raise a CAMXException whose text names the ID in angle brackets, with a
// trailing space. Failure yields the exception the call raised.
TEST(LanguageNames, OutOfRangeRaises) {
  for (AMX_LanguageID lang : {-1, 13, 1000}) {
    std::wstring expected = L"Incorrect language ID: lang<" + std::to_wstring(lang) + L"> ";
    const CAMXException e = sendora_test::Failure([&] { ResourceHolder::GetLanguageName(lang); });
    EXPECT_EQ(e.text(), expected);
    EXPECT_THROW(ResourceHolder::GetLanguageEnglishName(lang), CAMXException);
  }
}

// Eight threads read both name tables at once through the free functions, and every thread must
// get the full names.
TEST(LanguageNames, ConcurrentFirstUseSeesWholeTable) {
  std::vector<std::thread> threads;
  std::vector<std::wstring> seen(8);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back(
        [&seen, i] { seen[i] = AMX::LanguageName(11) + AMX::LanguageEnglishName(5); });
  for (std::thread& t : threads)
    t.join();
  for (const std::wstring& s : seen)
    EXPECT_EQ(s, L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439Spanish");
}

// Covers the edge values the archive must keep: both ends of the 32-bit range, characters XML must
// escape, Cyrillic, a character beyond 16 bits, tabs and newlines, leading and trailing spaces, a
// key with spaces and a colon, a picture with NUL and 0xFF bytes, and an empty picture.
ResourceHolder RichHolder() {
  ResourceHolder holder;
  holder.AddLanguage(1);
  holder.AddLanguage(11);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
  holder.SetNumber(L"Negative", 0, -2147483647 - 1);
  holder.SetNumber(L"Big", 1, 2147483647);
  holder.SetString(L"Markup", 1, L"<b> & \"quoted\" 'x'");
  holder.SetString(L"Russian", 11, L"\u0420\u0443\u0441\u0441\u043A\u0438\u0439");
  holder.SetString(L"Emoji", 1, L"smile \U0001F600");
  holder.SetString(L"Lines", 1, L"one\ntwo\tthree");
  holder.SetString(L"Spaces", 1, L"  padded  ");
  holder.SetString(L"Placeholders", 1, L"%1% of %2%");
  holder.SetString(L"Key with spaces: and colon", 0, L"v");
  holder.SetBitmap(L"Dot", 0, PngBytes());
  holder.SetBitmap(L"Zeros", 0, std::string("\0\x01\xff\0", 4));
  holder.SetBitmap(L"Empty", 0, std::string());
  return holder;
}

TEST(ResourceArchive, XmlRoundTripKeepsEverything) {
  ResourceHolder original = RichHolder();
  ResourceHolder copy;
  copy.LoadXml(original.ToXml());
  EXPECT_EQ(Dump(copy), Dump(original));
  // Checked directly as well as through Dump, because XML readers can drop leading and trailing
  // blanks.
  EXPECT_EQ(copy.GetString(L"Spaces", L"", 1), L"  padded  ");
}

TEST(ResourceArchive, XmlHasTheDocumentedShape) {
  std::string xml = RichHolder().ToXml();
  // The root must be AMX_Resource at class version 0, holding its four members in a fixed order
  // (languages, long, string, bitmap) and followed by the end of the boost_serialization document.
  std::regex order("<AMX_Resource class_id=\"0\" tracking_level=\"0\" version=\"0\">\\s*"
                   "<languages>[\\s\\S]*</languages>\\s*<long[^>]*>[\\s\\S]*</long>\\s*"
                   "<string[^>]*>[\\s\\S]*</string>\\s*<bitmap[^>]*>[\\s\\S]*</bitmap>\\s*"
                   "</AMX_Resource>\\s*</boost_serialization>");
  EXPECT_TRUE(std::regex_search(xml, order)) << xml.substr(0, 600);
  // 69 is the size of the Dot PNG. Zeros has 4 bytes and Empty has 0, so only Dot can produce this
  // element.
  EXPECT_NE(xml.find("<size>69</size>"), std::string::npos);
  EXPECT_NE(xml.find("<data>"), std::string::npos);
  // An empty picture has its size and no data element.
  EXPECT_NE(xml.find("<first>Empty</first>"), std::string::npos);
  EXPECT_NE(xml.find("<size>0</size>"), std::string::npos);
}

// Save must not write plain XML, and its output length must be a whole number of 8-byte blocks.
// The constructor that takes a file name loads that file, and the result must equal the original.
TEST(ResourceArchive, SaveEnciphersAndLoadReadsBack) {
  TempDir dir{"sendora-res"};
  std::wstring file = AMX::Convert::UTF82Wide(dir / "Resources.dat");
  ResourceHolder original = RichHolder();
  original.Save(file);
  std::string stored = ReadFile(dir / "Resources.dat");
  EXPECT_EQ(stored.find("<?xml"), std::string::npos) << "written in the clear";
  EXPECT_EQ(stored.size() % 8, 0u);
  ResourceHolder loaded(file);
  EXPECT_EQ(Dump(loaded), Dump(original));
}

// Loading also accepts a file holding plain, unenciphered XML.
TEST(ResourceArchive, LoadsPlainFile) {
  ResourceHolder holder(AMX::Convert::UTF82Wide(kDataDir + "/resources-archive-v7.xml"));
  EXPECT_EQ(holder.GetSupportedLanguages(), (std::vector<AMX_LanguageID>{1, 2}));
}

// The fixture's header carries version 7. With current language 2 the German text is chosen, and
// asking for 3 falls back to English. XML entities in Markup are decoded, and the PNG bytes come
// back unchanged.
TEST(ResourceArchive, OlderArchiveLibraryVersionLoads) {
  ResourceHolder holder;
  holder.LoadXml(ReadFile(kDataDir + "/resources-archive-v7.xml"));
  holder.SetLanguage(2);
  EXPECT_EQ(holder.GetString(L"Greeting"), L"Gr\u00FC\u00DF Gott");
  EXPECT_EQ(holder.GetString(L"Greeting", L"", 3), L"Hello");
  EXPECT_EQ(holder.GetString(L"Markup"), L"<b> & \"q\"");
  EXPECT_EQ(holder.GetString(L"IDS_ServerAddress1", L"", 0), L"127.0.0.1:8088:0");
  EXPECT_EQ(holder.GetNumber(L"MaxParts", 0, 0), 10);
  EXPECT_EQ(holder.GetBitmapData(L"Dot"), PngBytes());
}

// The error text must begin with this fixed phrase.
TEST(ResourceArchive, MissingFileRaisesFileError) {
  ResourceHolder holder;
  const CAMXException e =
      sendora_test::Failure([&] { holder.Load(L"/nonexistent/Resources.dat"); });
  EXPECT_EQ(e.text().rfind(L"Can't open file ", 0), 0u) << AMX::Convert::Wide2UTF8(e.text());
}

struct DamageCase {
  const char* name;
  std::function<std::string(const std::string&)> damage;
};

// Replaces only the first match. If the fixture lacks the text, a test failure is recorded and the
// text is returned unchanged, so a case cannot quietly test the intact archive.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << "fixture lacks " << from;
  if (pos != std::string::npos)
    text.replace(pos, from.size(), to);
  return text;
}

// Produces xorshift bytes from a fixed seed, so the case sees the same input on every run.
std::string RandomBytes(size_t n) {
  std::string bytes;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    bytes += static_cast<char>(x & 0xff);
  }
  return bytes;
}

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

// A failed LoadXml must leave every entry loaded earlier in place. Its message must add detail
// after the fixed prefix.
TEST_P(DamagedArchive, RaisesLoadErrorAndKeepsContent) {
  std::string good = ReadFile(kDataDir + "/resources-archive-v7.xml");
  ResourceHolder holder;
  holder.LoadXml(good);
  std::string before = Dump(holder);
  const CAMXException e = sendora_test::Failure([&] { holder.LoadXml(GetParam().damage(good)); });
  EXPECT_EQ(e.text().rfind(L"Error occured while loading resource: ", 0), 0u)
      << AMX::Convert::Wide2UTF8(e.text());
  EXPECT_GT(e.text().size(), std::wstring(L"Error occured while loading resource: ").size());
  EXPECT_EQ(Dump(holder), before);
}

// The cases cover input that is not XML, XML with wrong names or order, and versions newer than
// the reader: class 0 to 1, image class 14 to 3, and library 7 to 99. They also cover cut-off text
// and sizes or counts that are huge, negative or beyond the items present.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedArchive,
    ::testing::Values(
        DamageCase{"Empty", [](const std::string&) { return std::string(); }},
        DamageCase{"NotXml", [](const std::string&) { return std::string("hello world"); }},
        DamageCase{"MalformedXml",
                   [](const std::string& s) { return Replace(s, "<count>3</count>", "<count>3"); }},
        DamageCase{"WrongRootName",
                   [](const std::string& s) {
                     return Replace(Replace(s, "<AMX_Resource ", "<Resource "), "</AMX_Resource>",
                                    "</Resource>");
                   }},
        DamageCase{"WrongElementName",
                   [](const std::string& s) {
                     return Replace(Replace(s, "<string class_id", "<strings class_id"),
                                    "</string>", "</strings>");
                   }},
        DamageCase{"ElementsSwapped",
                   [](const std::string& s) {
                     return Replace(Replace(s, "<long class_id", "<bitmap class_id"), "</long>",
                                    "</bitmap>");
                   }},
        DamageCase{"FutureClassVersion",
                   [](const std::string& s) {
                     return Replace(s, "tracking_level=\"0\" version=\"0\">\n\t<languages>",
                                    "tracking_level=\"0\" version=\"1\">\n\t<languages>");
                   }},
        DamageCase{"FutureImageVersion",
                   [](const std::string& s) {
                     return Replace(s,
                                    "<second class_id=\"14\" tracking_level=\"0\" version=\"0\">",
                                    "<second class_id=\"14\" tracking_level=\"0\" version=\"3\">");
                   }},
        DamageCase{
            "FutureLibraryVersion",
            [](const std::string& s) { return Replace(s, "version=\"7\">", "version=\"99\">"); }},
        DamageCase{"TruncatedHalfway",
                   [](const std::string& s) { return s.substr(0, s.size() / 2); }},
        DamageCase{
            "TruncatedBeforeRootEnd",
            [](const std::string& s) { return s.substr(0, s.find("</boost_serialization>")); }},
        DamageCase{"TruncatedInsideRootEnd",
                   [](const std::string& s) {
                     // Adding 10 keeps "</boost_se", so the text ends inside the closing tag.
                     return s.substr(0, s.find("</boost_serialization>") + 10);
                   }},
        DamageCase{"RandomBytes", [](const std::string&) { return RandomBytes(3000); }},
        DamageCase{"HugeImageSize",
                   [](const std::string& s) {
                     // 4294967295 is the largest 32-bit unsigned value.
                     return Replace(s, "<size>69</size>", "<size>4294967295</size>");
                   }},
        DamageCase{"ImageSizeBeyondData",
                   [](const std::string& s) {
                     return Replace(s, "<size>69</size>", "<size>70000</size>");
                   }},
        DamageCase{"HugeCount",
                   [](const std::string& s) {
                     return Replace(s, "<count>3</count>", "<count>4000000000</count>");
                   }},
        DamageCase{"CountBeyondItems",
                   [](const std::string& s) {
                     return Replace(s, "<count>3</count>", "<count>4</count>");
                   }},
        DamageCase{"NegativeCount",
                   [](const std::string&
                          s) { return Replace(s, "<count>3</count>", "<count>-1</count>"); }},
        DamageCase{"BadBase64",
                   [](const std::string& s) { return Replace(s, "iVBORw0KGgo", "iV!!Rw0K#go"); }},
        DamageCase{
            "NumberNotNumeric",
            [](const std::string&
                   s) { return Replace(s, "<second>10</second>", "<second>ten</second>"); }}),
    sendora_test::CaseName());

TEST(ResourceArchive, ZeroPaddingAfterRootIsAccepted) {
  // Seven NUL bytes after the closing root, one short of a whole 8-byte block, must not stop the
  // load.
  std::string text = ReadFile(kDataDir + "/resources-archive-v7.xml") + std::string(7, '\0');
  ResourceHolder holder;
  holder.LoadXml(text);
  EXPECT_EQ(holder.GetString(L"Greeting", L"", 1), L"Hello");
}

// The archive the build makes from resources/: every key the program looks
// up has a text (or a picture), and the translations keep the arguments.
class BuiltResources : public ::testing::Test {
protected:
  // Loads the archive once for the whole suite from the build output and shares it among the
  // suite's tests. It is deleted when the suite ends.
  static void SetUpTestSuite() {
    holder_ = new ResourceHolder(
        AMX::Convert::UTF82Wide(std::string(SENDORA_BINARY_DIR) + "/bin/Resources.dat"));
  }
  static void TearDownTestSuite() { delete holder_; }
  static ResourceHolder* holder_;
};
ResourceHolder* BuiltResources::holder_ = nullptr;

TEST_F(BuiltResources, EveryKeyHasEnglishOrNeutralText) {
  std::ifstream list(kDataDir + "/resource-keys.txt");
  std::string line;
  int strings = 0, bitmaps = 0;
  const std::string png("\x89PNG", 4);
  // Each list line holds a kind, a tab and a key, and blank lines and lines starting with '#' are
  // skipped. A string asked for in English must not be empty, with the Neutral fallback allowed. A
  // picture must start with the PNG signature.
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string kind = line.substr(0, tab);
    std::wstring key = AMX::Convert::UTF82Wide(line.substr(tab + 1));
    if (kind == "string") {
      ++strings;
      EXPECT_FALSE(holder_->GetString(key, L"", 1).empty()) << line;
    } else {
      ++bitmaps;
      ASSERT_EQ(kind, "bitmap");
      EXPECT_EQ(holder_->GetBitmapData(key, 1).substr(0, 4), png) << line;
    }
  }
  // The lower bounds show the list was actually found and read, since an empty or missing file
  // would otherwise pass with no checks.
  EXPECT_GT(strings, 200);
  EXPECT_GT(bitmaps, 30);
}

// Collects %N% placeholders as a multiset. Order is ignored, but a placeholder used twice must
// appear twice in every translation.
std::multiset<std::string> Placeholders(const std::wstring& text) {
  std::multiset<std::string> found;
  std::string utf8 = AMX::Convert::Wide2UTF8(text);
  std::regex placeholder("%[0-9]+%");
  for (auto it = std::sregex_iterator(utf8.begin(), utf8.end(), placeholder);
       it != std::sregex_iterator(); ++it)
    found.insert(it->str());
  return found;
}

// Keys with no English text are skipped. Every text of any other key, English included, must use
// the same placeholders.
TEST_F(BuiltResources, TranslationsKeepTheArgumentsOfEnglish) {
  for (const auto& key : holder_->GetTables().strings) {
    auto english = key.second.find(1);
    if (english == key.second.end())
      continue;
    for (const auto& text : key.second)
      EXPECT_EQ(Placeholders(text.second), Placeholders(english->second))
          << AMX::Convert::Wide2UTF8(key.first) << " in language " << text.first;
  }
}

// The build offers languages 1 to 12. Each must have its own IDS_LanguagePrefix, a help index page
// under that prefix, and an Exit label that differs from the English one.
TEST_F(BuiltResources, OffersEveryLanguageWithItsOwnTextsAndHelpPage) {
  std::vector<AMX_LanguageID> langs = holder_->GetSupportedLanguages();
  ASSERT_EQ(langs, (std::vector<AMX_LanguageID>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  std::set<std::wstring> prefixes;
  const std::wstring englishExit = holder_->GetString(L"TBI_Exit", L"", 1);
  for (AMX_LanguageID lang : langs) {
    std::wstring prefix = holder_->GetString(L"IDS_LanguagePrefix", L"", lang);
    prefixes.insert(prefix);
    EXPECT_TRUE(fs::exists(std::string(SENDORA_BINARY_DIR) + "/bin/Help/" +
                           AMX::Convert::Wide2UTF8(prefix) + "/index.htm"))
        << lang;
    if (lang != 1) {
      EXPECT_NE(holder_->GetString(L"TBI_Exit", L"", lang), englishExit) << lang;
    }
  }
  // Equal sizes show that no two languages share a prefix.
  EXPECT_EQ(prefixes.size(), langs.size());
  EXPECT_EQ(holder_->GetString(L"TBI_Exit", L"", 2), L"Beenden");
  EXPECT_EQ(holder_->GetString(L"IDS_ServerAddress1", L"", 0), L"127.0.0.1:8088:0");
  EXPECT_EQ(holder_->GetString(L"Release", L"", 0), L"3.0.0");
}

} // namespace
