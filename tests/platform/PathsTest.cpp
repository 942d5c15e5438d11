/*
 * Checks how the program derives its name from a path and where its data and config folders lie,
 * using a fixture whose HOME is root_/home and whose XDG_DATA_HOME and XDG_CONFIG_HOME are
 * root_/data and root_/config. Parameter tables cover the name rules and the XDG fallback cases.
 * Further tests check DataFilePath and CreateFolders on disk: the folders they create, their
 * permissions, and the error raised when a path runs through a file.
 */
#include "Failure.h"
#include "NamedCases.h"
#include "PrivateHome.h"

#include "amx/AMXException.h"
#include "platform/Paths.h"

#include <fstream>

namespace fs = std::filesystem;
using namespace AMX_Sendora;

namespace {

using sendora_test::operator<<;

using PlatformTestEnv = sendora_test::PrivateHomeTest;

// A path handed to SetApplicationName and the name GetApplicationName must report afterwards.
struct NameCase {
  std::wstring given;
  std::wstring expected;
};

// An empty path prints as "(empty)" so that the case stays visible in failure output.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << (c.given.empty() ? std::string("(empty)") : AMX::Convert::Wide2UTF8(c.given)) << " => "
      << AMX::Convert::Wide2UTF8(c.expected);
}

class ApplicationNameTest : public PlatformTestEnv, public testing::WithParamInterface<NameCase> {};

TEST_P(ApplicationNameTest, KeepsFileNameWithoutExtension) {
  // Setting a known name first lets the empty and trailing-slash cases show that an unusable path
  // keeps the previous name.
  SetApplicationName(L"before");
  SetApplicationName(GetParam().given);
  EXPECT_EQ(GetApplicationName(), GetParam().expected);
}

// Only the last extension goes, so "./my.app.exe" gives "my.app". A leading dot is no extension,
// so "/opt/.hidden" stays ".hidden".
INSTANTIATE_TEST_SUITE_P(
    Table, ApplicationNameTest,
    testing::Values(NameCase{L"/usr/bin/sendora.bin", L"sendora"}, NameCase{L"sendora", L"sendora"},
                    NameCase{L"./my.app.exe", L"my.app"}, NameCase{L"/opt/.hidden", L".hidden"},
                    NameCase{L"", L"before"}, NameCase{L"/usr/bin/", L"before"}));

TEST_F(PlatformTestEnv, DefaultApplicationName) {
  // SetUp restored the default
  EXPECT_EQ(GetApplicationName(), L"sendora");
}

// variable value (nullptr: unset) => folder under root_
struct FolderCase {
  // The case's label; the remaining members are the variable values and the folders expected under
  // root_.
  const char* name;
  const char* dataHome;
  const char* configHome;
  const char* dataFolder;
  const char* configFolder;
};

class FolderTest : public PlatformTestEnv, public testing::WithParamInterface<FolderCase> {
protected:
  // A nullptr value unsets the variable. An absolute value is moved under root_ so the test stays
  // in its temporary folder. Empty or relative values are set as written, so the tests can check
  // that they are ignored.
  void Apply(const char* variable, const char* value) {
    if (value == nullptr)
      ::unsetenv(variable);
    else if (value[0] == '/')
      Set(variable, root_.string() + value);
    else
      ::setenv(variable, value, 1);
  }
};

TEST_P(FolderTest, FollowsXdgWithHomeFallback) {
  const FolderCase& c = GetParam();
  Apply("XDG_DATA_HOME", c.dataHome);
  Apply("XDG_CONFIG_HOME", c.configHome);
  // Expected folders are appended to root_ as plain strings, so "/d/" and "/c//" must both
  // collapse to a single slash before "sendora".
  EXPECT_EQ(GetDataFolder(), Wide(root_.string() + c.dataFolder));
  EXPECT_EQ(GetConfigFolder(), Wide(root_.string() + c.configFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderTest,
    testing::Values(FolderCase{"Set", "/d", "/c", "/d/sendora", "/c/sendora"},
                    FolderCase{"TrailingSlash", "/d/", "/c//", "/d/sendora", "/c/sendora"},
                    FolderCase{"Unset", nullptr, nullptr, "/home/.local/share/sendora",
                               "/home/.config/sendora"},
                    FolderCase{"Empty", "", "", "/home/.local/share/sendora",
                               "/home/.config/sendora"},
                    // XDG: relative values are to be ignored
                    FolderCase{"Relative", "rel/data", "rel/config", "/home/.local/share/sendora",
                               "/home/.config/sendora"}),
    sendora_test::CaseName());

TEST_F(PlatformTestEnv, FoldersCarryApplicationName) {
  // Only the file name without its extension, "other", goes into both folders.
  SetApplicationName(L"/usr/bin/other.bin");
  EXPECT_EQ(GetDataFolder(), Wide(root_ / "data/other"));
  EXPECT_EQ(GetConfigFolder(), Wide(root_ / "config/other"));
}

TEST_F(PlatformTestEnv, DataFilePathCreatesPrivateFolders) {
  ::unsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset, the HOME fallback is used and every missing level is created.
  EXPECT_EQ(DataFilePath(L"Settings.dat"), Wide(root_ / "home/.local/share/sendora/Settings.dat"));
  for (const char* folder : {"home/.local", "home/.local/share", "home/.local/share/sendora"}) {
    ASSERT_TRUE(fs::is_directory(root_ / folder)) << folder;
    // Masking with perms::all keeps only the permission bits; each created level must be exactly
    // owner-only (0700).
    EXPECT_EQ(fs::status(root_ / folder).permissions() & fs::perms::all, fs::perms::owner_all)
        << folder;
  }
  // Only the folders are made, never the file itself.
  EXPECT_FALSE(fs::exists(root_ / "home/.local/share/sendora/Settings.dat"));
  EXPECT_EQ(DataFilePath(L"Messages.dat"), Wide(root_ / "home/.local/share/sendora/Messages.dat"));
}

TEST_F(PlatformTestEnv, DataFilePathKeepsAbsolutePathAndCreatesNothing) {
  // An absolute name passes through unchanged, and the untouched root_/data shows that no folder
  // was created.
  EXPECT_EQ(DataFilePath(L"/somewhere/else.dat"), L"/somewhere/else.dat");
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(PlatformTestEnv, CreateFoldersAcceptsExistingAndNonAscii) {
  // The last component holds multi-byte UTF-8 characters.
  const fs::path folder = root_ / "a/b/Z\xC3\xBCrich \xF0\x9F\x98\x80";
  CreateFolders(Wide(folder));
  // A second call on the existing folder, with a trailing slash, must not throw.
  CreateFolders(Wide(folder) + L"/");
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(PlatformTestEnv, CreateFoldersThroughAFileFails) {
  std::ofstream(root_ / "file") << "x";
  const std::wstring path = Wide(root_ / "file/sub");
  const CAMXException e = sendora_test::Failure([&] { CreateFolders(path); });
  // The message names the full path, and the code is ENOTDIR because one component is a regular
  // file.
  EXPECT_EQ(e.text(), L"Can't create folder folderName<" + path + L"> ");
  EXPECT_EQ(e.code(), ENOTDIR);
}

} // namespace
