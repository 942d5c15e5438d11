/*
 * Tests the resource compiler's source readers and its build step: the PO string unescaper and
 * parser, the language-prefix table, the key/value reader for neutral values, and BuildResources,
 * which merges a folder of catalogues, the neutral table and the bitmap table into a
 * ResourceHolder. Most tests read the sample sources under the test data folder. The SourceTree
 * fixture copies those sources into a temporary folder, so a test can overwrite one file with
 * faulty text and read the SourceError it causes. The last test runs the built sendora-rc program,
 * builds an archive file and checks what its list command prints.
 */
#include "PoFile.h"
#include "ResourceSources.h"

#include "amx/AMX_Convert.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace AMX_Sendora;
using sendora_test::RunProcess;
using sendora_test::RunResult;

namespace {

// Holds the sample inputs: texts/ with en.po and de.po, neutral.txt and bitmaps.txt.
const std::string kSources = std::string(SENDORA_TEST_DATA) + "/resources-sources";

struct UnescapeCase {
  std::string body;
  std::string expected;
};

// Lets gtest name a failing case by its escaped input rather than by the struct's raw bytes.
void PrintTo(const UnescapeCase& c, std::ostream* os) {
  *os << "\"" << c.body << "\"";
}

class PoUnescape : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(PoUnescape, DecodesEscapes) {
  EXPECT_EQ(UnescapePoString(GetParam().body), GetParam().expected);
}

// R"(\0101)" shows that an octal escape takes at most three digits: \010 is decoded and the fourth
// digit 1 stays a plain character. Bytes above 0x7F pass through unchanged, and an empty body
// gives an empty result.
INSTANTIATE_TEST_SUITE_P(Table, PoUnescape,
                         ::testing::Values(UnescapeCase{"plain", "plain"},
                                           UnescapeCase{R"(a\nb)", "a\nb"},
                                           UnescapeCase{R"(\t\r\\\")", "\t\r\\\""},
                                           UnescapeCase{R"(a\tb\"c\\d\101\x42)", "a\tb\"c\\dAB"},
                                           UnescapeCase{R"(\0101)", "\0101"},
                                           UnescapeCase{"Gr\xC3\xBC\xC3\x9F", "Gr\xC3\xBC\xC3\x9F"},
                                           UnescapeCase{"", ""}));

TEST(PoUnescape, RejectsBrokenStrings) {
  // Each body breaks a different rule: a lone trailing backslash, an unknown escape letter, \x
  // with no hex digits, and a bare double quote inside the body.
  for (const char* body : {R"(ends\)", R"(\q)", R"(\xZZ)", R"(in"side)"})
    EXPECT_THROW(UnescapePoString(body), PoSyntaxError) << body;
}

std::vector<PoEntry> ParseFile(const std::string& path) {
  return ParsePo(ReadWholeFile(path));
}

// An entry with msgctxt is keyed by its context and any other entry by its msgid, which is how
// "Send SMS" is found below. Returns nullptr when no entry matches, so callers assert before
// dereferencing.
const PoEntry* Find(const std::vector<PoEntry>& entries, const std::string& key) {
  for (const PoEntry& e : entries)
    if ((e.hasContext ? e.context : e.msgid) == key)
      return &e;
  return nullptr;
}

TEST(PoParser, ReadsEntriesOfSampleCatalogue) {
  std::vector<PoEntry> entries = ParseFile(kSources + "/texts/en.po");
  // Entry 0 is the catalogue header, which has no context and an empty msgid.
  ASSERT_EQ(entries.size(), 7u); // header + 6; the obsolete entry is gone
  EXPECT_FALSE(entries[0].hasContext);
  EXPECT_EQ(entries[0].msgid, "");

  const PoEntry* multi = Find(entries, "IDS_Multi");
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->msgid, "Line one\nLine \"two\"\t\\end");
  EXPECT_FALSE(multi->fuzzy);

  const PoEntry* noContext = Find(entries, "Send SMS");
  ASSERT_TRUE(noContext);
  EXPECT_FALSE(noContext->hasContext);

  const PoEntry* fuzzy = Find(entries, "IDS_Fuzzy");
  ASSERT_TRUE(fuzzy);
  EXPECT_TRUE(fuzzy->fuzzy);

  // A plural entry is still found by its context and exposes one msgstr, here the singular form.
  const PoEntry* plural = Find(entries, "IDS_Count");
  ASSERT_TRUE(plural);
  EXPECT_EQ(plural->msgstr, "%1% message");
  EXPECT_EQ(Find(entries, "IDS_Obsolete"), nullptr);
}

// de.po puts entries directly after one another. The fuzzy flag of one entry must not carry over
// into the next, and the next entry's msgstr must still be read.
TEST(PoParser, EntriesWithoutBlankLineBetween) {
  std::vector<PoEntry> entries = ParseFile(kSources + "/texts/de.po");
  const PoEntry* multi = Find(entries, "IDS_Multi");
  const PoEntry* prefix = Find(entries, "IDS_Prefix");
  ASSERT_TRUE(multi && prefix);
  EXPECT_TRUE(multi->fuzzy);
  EXPECT_FALSE(prefix->fuzzy);
  EXPECT_EQ(prefix->msgstr, "de");
}

TEST(PoParser, SyntaxErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  for (const Case& c : {Case{"msgid \"a\"\nmsgstr \"b\"\nmsgfoo \"c\"\n", "line 3"},
                        Case{"msgid \"a\nmsgstr \"b\"\n", "line 1"}, Case{"\"orphan\"\n", "line 1"},
                        Case{"msgctxt \"k\"\nmsgid \"a\"\n\n", "line 3"},
                        Case{"msgid \"a\\q\"\nmsgstr \"\"\n", "line 1"}}) {
    try {
      ParsePo(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const PoSyntaxError& e) {
      // rfind(prefix, 0) == 0 is a starts-with test, because it only looks for the prefix at
      // position 0.
      EXPECT_EQ(std::string(e.what()).rfind(c.line, 0), 0u) << e.what();
    }
  }
}

// Prefixes map to fixed interface language IDs. An unknown or empty prefix gives -1 instead of
// throwing.
TEST(LanguagePrefixes, MapToLanguageIDs) {
  EXPECT_EQ(LanguageOfPrefix("en"), 1);
  EXPECT_EQ(LanguageOfPrefix("de"), 2);
  EXPECT_EQ(LanguageOfPrefix("es"), 5);
  EXPECT_EQ(LanguageOfPrefix("ru"), 11);
  EXPECT_EQ(LanguageOfPrefix("zh_CN"), 12);
  EXPECT_EQ(LanguageOfPrefix("xx"), -1);
  EXPECT_EQ(LanguageOfPrefix(""), -1);
}

// The value is split at the first '=', so the URL keeps its own '='. Each value remembers its
// section and source line. A line with no '=', or with an empty key, is a SourceError.
TEST(KeyValues, ParsesSectionsAndKeepsEqualsInValues) {
  std::vector<KeyValue> values = ParseKeyValues(ReadWholeFile(kSources + "/neutral.txt"), "n");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1].key, "Url");
  EXPECT_EQ(values[1].value, "https://www.sendora.example/a=b");
  EXPECT_EQ(values[2].section, "long");
  EXPECT_EQ(values[2].line, 6);
  EXPECT_THROW(ParseKeyValues("no equals sign\n", "n"), SourceError);
  EXPECT_THROW(ParseKeyValues(" = value\n", "n"), SourceError);
}

TEST(BuildResources, CombinesCataloguesNeutralAndBitmaps) {
  // The fourth field, the extra bitmap folders, is left empty, so pictures are looked up only next
  // to the table.
  BuildInputs inputs{kSources + "/texts", kSources + "/neutral.txt", kSources + "/bitmaps.txt", {}};
  AMX::ResourceHolder holder = BuildResources(inputs);
  EXPECT_EQ(holder.GetSupportedLanguages(), (std::vector<AMX_LanguageID>{1, 2}));
  struct Case {
    const wchar_t* key;
    AMX_LanguageID lang;
    const wchar_t* expected;
  };
  // These lookups trace the merge rules. A German key with no msgstr falls back to English, and a
  // fuzzy German entry is skipped so English is used. A fuzzy English entry with no other text
  // gives the empty default. Strings from neutral.txt are stored under language 0.
  for (const Case& c : {Case{L"IDS_Hello", 1, L"Hello"}, Case{L"IDS_Hello", 2, L"Hallo"},
                        Case{L"IDS_Override", 1, L"Color"},
                        Case{L"IDS_Override", 2, L"Color"}, // untranslated: English
                        Case{L"Send SMS", 1, L"Send SMS"},
                        Case{L"IDS_Multi", 2, L"Line one\nLine \"two\"\t\\end"}, // fuzzy skipped
                        Case{L"IDS_Fuzzy", 1, L""}, Case{L"IDS_Count", 1, L"%1% message"},
                        Case{L"IDS_ServerAddress1", 2, L"127.0.0.1:8088:0"}})
    EXPECT_EQ(holder.GetString(c.key, L"", c.lang), c.expected) << c.key << " " << c.lang;
  // Catalogue texts are stored only under their own languages, never under Neutral (0).
  EXPECT_EQ(holder.GetTables().strings.at(L"IDS_Hello").count(0), 0u);
  EXPECT_EQ(holder.GetNumber(L"MaxParts", 0, 0), -12);
  // A picture is stored byte for byte as read from its file.
  std::string png = ReadWholeFile(std::string(SENDORA_TEST_DATA) + "/resources-dot-1x1.png");
  EXPECT_EQ(holder.GetBitmapData(L"Dot", 0), png);
}

// Gives each test a private, writable copy of the sample sources, so a fault written to one file
// cannot reach other tests.
class SourceTree : public ::testing::Test {
protected:
  // Called again by tests that want a fresh copy of the sources.
  void SetUp() override {
    // remove_all first drops any file an earlier case wrote, so each call starts from the samples
    // alone.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "texts");
    fs::copy(kSources, dir_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // The sample table points outside the sources; here the picture is absolute.
    Write("bitmaps.txt", "Dot = " + std::string(SENDORA_TEST_DATA) + "/resources-dot-1x1.png\n");
  }
  void Write(const std::string& rel, const std::string& text) {
    // Writes in binary mode and truncates, so the file holds exactly the given text with no
    // line-ending translation.
    std::ofstream(dir_ / rel, std::ios::binary | std::ios::trunc) << text;
  }
  BuildInputs Inputs() const {
    return {(dir_ / "texts").string(),
            (dir_ / "neutral.txt").string(),
            (dir_ / "bitmaps.txt").string(),
            {}};
  }
  // Returns the SourceError message, or an empty string when the build succeeds, so callers can
  // run find on the result either way. Other exception types propagate.
  std::string BuildError() {
    try {
      BuildResources(Inputs());
    } catch (const SourceError& e) {
      return e.what();
    }
    return "";
  }
  // tempDir_ must be declared before dir_, because members are built in declaration order and dir_
  // is initialised from tempDir_.Path().
  sendora_test::TempDir tempDir_{"sendora-rc"};
  fs::path dir_{tempDir_.Path()};
};

TEST_F(SourceTree, FaultsAreReportedWithFileAndReason) {
  struct Case {
    const char* file;
    const char* text;
    const char* expected;
  };
  for (const Case& c :
       {Case{"texts/xx.po", "msgid \"a\"\nmsgstr \"\"\n", "no interface language"},
        Case{"texts/de.po",
             "msgctxt \"K\"\nmsgid \"a\"\nmsgstr \"\"\n\nmsgctxt \"K\"\nmsgid \"b\"\nmsgstr \"\"\n",
             "de.po:5: key given twice: K"},
        Case{"texts/de.po", "msgid \"a\"\nbogus\n", "de.po: line 2"},
        Case{"neutral.txt", "[long]\nN = 12abc\n", "neutral.txt:2: not a 32-bit number"},
        Case{"neutral.txt", "[long]\nN = 3000000000\n", "not a 32-bit number"},
        Case{"neutral.txt", "[float]\nN = 1\n", "unknown section"},
        Case{"bitmaps.txt", "Dot = missing.png\n", "bitmaps.txt:1: picture not found"},
        Case{"bitmaps.txt", "Text = neutral.txt\n", "not a PNG, ICO or BMP file"}}) {
    SetUp(); // a fresh copy of the sources for each fault
    Write(c.file, c.text);
    std::string error = BuildError();
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.file << ": " << error;
  }
}

// The table gives a relative path. It is first looked for next to bitmaps.txt, where it is
// missing, and is found only once dir_/built is added to bitmapDirs.
TEST_F(SourceTree, BitmapDirsAreSearchedAfterTableFolder) {
  fs::create_directories(dir_ / "built" / "logos");
  fs::copy_file(std::string(SENDORA_TEST_DATA) + "/resources-dot-1x1.png",
                dir_ / "built" / "logos" / "Logo16.png");
  Write("bitmaps.txt", "Logo16 = logos/Logo16.png\n");
  EXPECT_NE(BuildError().find("picture not found"), std::string::npos);
  BuildInputs inputs = Inputs();
  inputs.bitmapDirs.push_back((dir_ / "built").string());
  EXPECT_FALSE(BuildResources(inputs).GetBitmapData(L"Logo16", 0).empty());
}

// Runs the compiler as a separate process. build writes the archive, and list prints a first
// languages line followed by one line per entry: its kind, its key and its comma-separated
// language IDs.
TEST_F(SourceTree, CompilerWritesArchiveThatListShows) {
  std::string rc = std::string(SENDORA_BINARY_DIR) + "/bin/sendora-rc";
  fs::path out = dir_ / "Resources.dat";
  const std::vector<std::string> build = {rc,          "build",
                                          "--out",     out.string(),
                                          "--texts",   (dir_ / "texts").string(),
                                          "--neutral", (dir_ / "neutral.txt").string(),
                                          "--bitmaps", (dir_ / "bitmaps.txt").string()};
  const RunResult built = RunProcess(build);
  ASSERT_EQ(built.status, 0) << built.err;
  const RunResult listed = RunProcess({rc, "list", out.string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string& text = listed.out;
  EXPECT_EQ(text.rfind("languages\t1 English\t2 German\n", 0), 0u) << text;
  for (const char* line : {"long\tMaxParts\t0\n", "string\tIDS_Hello\t1,2\n",
                           "string\tIDS_ServerAddress1\t0\n", "bitmap\tDot\t0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Without --texts, --neutral and --bitmaps, the build must end with a non-zero status.
  EXPECT_NE(RunProcess({rc, "build", "--out", out.string()}).status, 0);
}

} // namespace
