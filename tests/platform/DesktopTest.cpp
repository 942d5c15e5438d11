// Desktop integration: the autostart entry in the user's config folder and
// the country names in the user's language from Debian's iso-codes.
#include "PrivateHome.h"

#include "amx/AMXException.h"
#include "platform/Autostart.h"
#include "platform/CountryNames.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace AMX_Sendora;

namespace {

class AutostartTest : public sendora_test::PrivateHomeTest {};

TEST_F(AutostartTest, FollowsXdgConfigHomeWithHomeFallback) {
  EXPECT_EQ(AutostartFilePath(), Wide(root_ / "config" / "autostart" / "sendora.desktop"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(AutostartFilePath(),
            Wide(root_ / "home" / ".config" / "autostart" / "sendora.desktop"));
}

TEST_F(AutostartTest, OnWritesTheEntryAndOffRemovesIt) {
  const fs::path entry = root_ / "config" / "autostart" / "sendora.desktop";
  EXPECT_FALSE(IsAutostartOn());
  SetAutostart(true); // the autostart folder does not exist yet
  ASSERT_TRUE(IsAutostartOn());
  const std::string text = sendora_test::ReadFile(entry.string());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
  for (const char* line : {"\nType=Application\n", "\nExec=sendora\n",
                           "\nX-GNOME-Autostart-enabled=true\n", "\nName=Sendora\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  SetAutostart(true); // again over the existing entry: the same file
  EXPECT_EQ(sendora_test::ReadFile(entry.string()), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside the entry";

  SetAutostart(false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NO_THROW(SetAutostart(false)) << "switching off twice is no error";
}

// Tests run as root here, so the failures come from paths that cannot hold
// the entry rather than from permissions.
TEST_F(AutostartTest, APathThatCannotHoldTheEntryRaises) {
  const fs::path folder = root_ / "config" / "autostart";
  fs::create_directories(folder.parent_path());
  std::ofstream(folder.string()) << "a file where the folder belongs";
  EXPECT_THROW(SetAutostart(true), CAMXException);
  EXPECT_FALSE(IsAutostartOn());

  fs::remove(folder);
  fs::create_directories(folder / "sendora.desktop" / "inside");
  EXPECT_THROW(SetAutostart(true), CAMXException);
  EXPECT_THROW(SetAutostart(false), CAMXException);
  EXPECT_TRUE(fs::exists(folder / "sendora.desktop" / "inside"));
}

struct NameCase {
  const char* language;
  const char* domain;
  const char* fallback;
  const char* expected;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.language << "_" << c.domain << " => " << c.expected;
}

class CountryNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(CountryNameTest, TranslatesByDomain) {
  const NameCase& c = GetParam();
  EXPECT_EQ(CCountryNames(c.language).Name(c.domain, c.fallback), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    IsoCodes, CountryNameTest,
    testing::Values(NameCase{"de", "at", "Austria", "Österreich"},
                    NameCase{"de", "DE", "Germany", "Deutschland"},
                    NameCase{"ru", "au", "Australia", "Австралия"},
                    NameCase{"lt", "fr", "France", "Prancūzija"},
                    // common name first: "Taiwan", not "Taiwan, Province of China"
                    NameCase{"de", "tw", "Taiwan", "Taiwan"},
                    NameCase{"en", "at", "Austria", "Austria"},
                    NameCase{"de", "zz", "Nowhere", "Nowhere"},
                    NameCase{"xx", "at", "Austria", "Austria"}),
    [](const testing::TestParamInfo<NameCase>& info) {
      return std::string(info.param.language) + "_" + info.param.domain;
    });

TEST(CountryNames, ACatalogueThatIsNoCatalogueTranslatesNothing) {
  sendora_test::TempDir dir;
  sendora_test::WriteFile(dir / "not.mo", "this is not a gettext catalogue at all");
  EXPECT_TRUE(ReadMoCatalog(dir / "not.mo").empty());
  EXPECT_TRUE(ReadMoCatalog(dir / "missing.mo").empty());
  // The real catalogue's header entry (empty msgid) is left out.
  const auto de = ReadMoCatalog("/usr/share/locale/de/LC_MESSAGES/iso_3166-1.mo");
  EXPECT_EQ(de.count(""), 0u);
  EXPECT_EQ(de.at("Austria"), "Österreich");
}

struct OrderCase {
  const char* language;
  std::vector<std::string> texts;
  std::vector<std::size_t> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.language;
}

class SortedOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(SortedOrderTest, SortsAsTheLanguageReads) {
  EXPECT_EQ(SortedOrder(GetParam().texts, GetParam().language), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SortedOrderTest,
    testing::Values(
        // Umlauts sort with their base letter, not after "z".
        OrderCase{"de", {"Zypern", "Ägypten", "Albanien"}, {1, 2, 0}},
        // Lithuanian sorts "y" as a kind of "i", before "j".
        OrderCase{"lt", {"Jordanija", "Yra", "Ibis"}, {2, 1, 0}},
        OrderCase{"ru", {"Чили", "Австрия", "Ёмкость", "Египет"}, {1, 3, 2, 0}},
        // Equal texts keep their order.
        OrderCase{"en", {"b", "a", "b"}, {1, 0, 2}}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.language); });

} // namespace
