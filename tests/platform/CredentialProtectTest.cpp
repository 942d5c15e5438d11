/*
 * Tests ProtectCredential and UnprotectCredential. They seal a wide-string secret into printable
 * text that begins with "sealed:v1:" and open it again with a 32-byte key file kept under the
 * config folder. Each test runs in a private home from PrivateHomeTest, so every key is new and
 * sits under root_. Sealing creates the key on first use. Opening returns text without the prefix
 * unchanged, while a damaged sealed value opens as empty and the log records only the failure.
 * Threads and separate processes that create the key at the same moment must all end up on one
 * key.
 */
#include "NamedCases.h"
#include "PrivateHome.h"

#include "amx/AMXException.h"
#include "mlog/Log.h"
#include "platform/CredentialProtect.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace AMX_Sendora;

namespace {

using sendora_test::operator<<;

// Marks a sealed value; text without it is treated as plain.
const std::wstring kPrefix = L"sealed:v1:";

class CredentialTest : public sendora_test::PrivateHomeTest {
protected:
  // The key file sits at this place inside the private home.
  fs::path KeyFile() const { return root_ / "config/sendora/credential.key"; }
};

struct SecretCase {
  const char* name;
  std::wstring value;
};
class CredentialRoundTrip : public CredentialTest,
                            public testing::WithParamInterface<SecretCase> {};

TEST_P(CredentialRoundTrip, SealsAndOpens) {
  const std::wstring& secret = GetParam().value;
  const std::wstring sealed = ProtectCredential(secret);
  ASSERT_EQ(sealed.compare(0, kPrefix.size(), kPrefix), 0);
  if (secret.size() >= 6) { // shorter ones turn up in base64 by chance
    EXPECT_EQ(sealed.find(secret), std::wstring::npos);
  }
  EXPECT_EQ(UnprotectCredential(sealed), secret);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CredentialRoundTrip,
    testing::Values(SecretCase{"Ascii", L"secret"}, SecretCase{"OneCharacter", L"p"},
                    SecretCase{"AccentedLetters", L"Z\u00FCrich \u20AC \u0141\u00F3d\u017A"},
                    SecretCase{"BeyondTheBmp", L"\U0001F600 emoji"},
                    SecretCase{"ThousandCharacters", std::wstring(1000, L'x')},
                    SecretCase{"LooksSealedButIsPlain", L"sealed:v1:looks-sealed-but-is-plain"}),
    sendora_test::CaseName());

TEST_F(CredentialTest, EmptyStaysEmptyAndMakesNoKey) {
  // Empty input stays empty and creates no key file.
  EXPECT_EQ(ProtectCredential(L""), L"");
  EXPECT_EQ(UnprotectCredential(L""), L"");
  EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST_F(CredentialTest, PlainValuePassesThrough) {
  EXPECT_EQ(UnprotectCredential(L"old plain password"), L"old plain password");
  // A different version tag is not recognised, so the text comes back as it is.
  EXPECT_EQ(UnprotectCredential(L"sealed:v0:abc"), L"sealed:v0:abc");
}

TEST_F(CredentialTest, PrintableAndFreshNonceEachTime) {
  const std::wstring a = ProtectCredential(L"secret");
  const std::wstring b = ProtectCredential(L"secret");
  // Each call takes a new nonce, so two seals of the same secret differ.
  EXPECT_NE(a, b);
  // 12 nonce + 6 text + 16 tag bytes => 48 base64 characters
  EXPECT_EQ(a.size(), kPrefix.size() + 48);
  // Every character must be printable ASCII other than space.
  for (const wchar_t c : a)
    EXPECT_TRUE(c > 32 && c < 127) << static_cast<int>(c);
}

TEST_F(CredentialTest, KeyFileIsPrivate) {
  ProtectCredential(L"secret");
  ASSERT_TRUE(fs::exists(KeyFile()));
  // The key is exactly 32 bytes, the file can be read and written only by its owner, and its
  // folder is open to the owner alone.
  EXPECT_EQ(fs::file_size(KeyFile()), 32u);
  EXPECT_EQ(fs::status(KeyFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(KeyFile().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  // nothing but the key is left in the folder
  EXPECT_EQ(std::distance(fs::directory_iterator(KeyFile().parent_path()), {}), 1);
}

TEST_F(CredentialTest, ExistingKeyIsKeptAndUsed) {
  // The first seal creates the key; the second must reuse it, and the first value must still open.
  const std::wstring sealed = ProtectCredential(L"secret");
  const std::string key = sendora_test::ReadFile(KeyFile());
  ProtectCredential(L"other");
  EXPECT_EQ(sendora_test::ReadFile(KeyFile()), key);
  EXPECT_EQ(UnprotectCredential(sealed), L"secret");
}

TEST_F(CredentialTest, DamagedValuesOpenAsEmpty) {
  const std::wstring sealed = ProtectCredential(L"secret");
  const size_t body = kPrefix.size();
  // Each entry is malformed in a different way: a bare prefix, characters outside base64, too few
  // bytes for nonce and tag, a value cut short or lengthened, an inserted space and a non-ASCII
  // last character.
  std::vector<std::wstring> damaged = {
      kPrefix,
      kPrefix + L"!!!!",
      kPrefix + L"QUJD",                   // decodes, but too short
      sealed.substr(0, sealed.size() - 4), // tag cut off
      sealed + L"AAAA",                    // bytes added
      sealed.substr(0, body) + L" " + sealed.substr(body),
      sealed.substr(0, sealed.size() - 1) + L"\u00E9",
  };
  // one changed character in the nonce, the text and the tag, and in the
  // unused bits of the last base64 character ("ZB==" and "ZA==" decode alike)
  for (const size_t at : {body + 2, body + 20, sealed.size() - 5, sealed.size() - 3}) {
    std::wstring tampered = sealed;
    // Switching between 'A' and 'B' always changes the character, whatever it was.
    tampered[at] = tampered[at] == L'A' ? L'B' : L'A';
    damaged.push_back(tampered);
  }
  for (const std::wstring& value : damaged)
    EXPECT_EQ(UnprotectCredential(value), L"") << AMX::Convert::Wide2UTF8(value);
}

// The log tells that a value could not be opened, never the value itself.
TEST_F(CredentialTest, LogNeverHoldsTheValue) {
  const fs::path log = root_ / "trace";
  // For this test the shared logging system writes to trace.log in the private home, and the
  // second SetupLogging call closes it so it can be read.
  SetupLogging(log.string(), AMX::Logger::GetLoggingSystem(), false);
  const std::wstring sealed = ProtectCredential(L"TopSecret123");
  // Replacing the last two characters breaks the tag, so opening fails and writes a log entry.
  const std::wstring tampered = sealed.substr(0, sealed.size() - 2) + L"AA";
  EXPECT_EQ(UnprotectCredential(sealed), L"TopSecret123");
  EXPECT_EQ(UnprotectCredential(tampered), L"");
  SetupLogging("", AMX::Logger::GetLoggingSystem(), false);

  const std::string text = sendora_test::ReadFile(log.string() + ".log");
  EXPECT_NE(text.find("Can't open a protected credential"), std::string::npos) << text;
  // Neither the secret nor the base64 body of either sealed value may appear in the log.
  for (const std::wstring& secret : {std::wstring(L"TopSecret123"), sealed.substr(kPrefix.size()),
                                     tampered.substr(kPrefix.size())})
    EXPECT_EQ(text.find(AMX::Convert::Wide2UTF8(secret)), std::string::npos) << text;
}

TEST_F(CredentialTest, OtherUsersKeyOpensNothing) {
  const std::wstring sealed = ProtectCredential(L"secret");
  // Pointing XDG_CONFIG_HOME elsewhere gives a config folder with no key. Opening there fails and
  // must not create a key.
  Set("XDG_CONFIG_HOME", root_ / "other-config");
  EXPECT_EQ(UnprotectCredential(sealed), L""); // no key file there
  EXPECT_FALSE(fs::exists(root_ / "other-config/sendora/credential.key"));
  ProtectCredential(L"makes a key");
  // The key made there differs from the first, so the old value still opens as empty.
  EXPECT_EQ(UnprotectCredential(sealed), L""); // another key
}

TEST_F(CredentialTest, DamagedKeyFileRefusesToSeal) {
  fs::create_directories(KeyFile().parent_path());
  std::ofstream(KeyFile()) << "short";
  // A five-byte key file is invalid, so sealing throws and leaves the file unchanged instead of
  // replacing it.
  EXPECT_THROW(ProtectCredential(L"secret"), CAMXException);
  EXPECT_EQ(sendora_test::ReadFile(KeyFile()), "short");
}

TEST_F(CredentialTest, ThreadsShareOneNewKey) {
  // Eight threads seal at once with no key present, and every value must open afterwards with the
  // single key that was kept.
  std::vector<std::wstring> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back(
        [&sealed, i] { sealed[i] = ProtectCredential(L"v" + std::to_wstring(i)); });
  for (std::thread& t : threads)
    t.join();
  for (size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(UnprotectCredential(sealed[i]), L"v" + std::to_wstring(i));
}

// Several processes creating the key at once: every one ends up sealing
// with the key that stays on disk.
TEST_F(CredentialTest, ProcessesRacingForTheKeyAgree) {
  // The pipe is a start gate: children block reading it until the parent closes its write end.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 6; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its own copy of the write end, otherwise read would never see end of file.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      // read returns 0 once every write end is closed, which releases all children together.
      while (::read(gate[0], &c, 1) > 0) {
      }
      const std::wstring sealed = ProtectCredential(L"child" + std::to_wstring(i));
      // Each child leaves its sealed value in a file for the parent, and _exit skips the exit
      // handlers and static destructors inherited from the parent.
      std::ofstream(root_ / ("sealed" + std::to_string(i))) << AMX::Convert::Wide2UTF8(sealed);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]); // all children start together
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Every child must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < 6; ++i) {
    const std::wstring sealed =
        AMX::Convert::UTF82Wide(sendora_test::ReadFile(root_ / ("sealed" + std::to_string(i))));
    // Each value opens with the key now on disk, so no child sealed with a key that was later
    // replaced.
    EXPECT_EQ(UnprotectCredential(sealed), L"child" + std::to_wstring(i));
  }
  // Only the key file remains in the folder after the race.
  EXPECT_EQ(std::distance(fs::directory_iterator(KeyFile().parent_path()), {}), 1);
}

} // namespace
