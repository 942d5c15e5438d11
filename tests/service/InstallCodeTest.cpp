/*
 * Checks the installation-code functions. Fresh codes have a fixed readable shape and do not
 * repeat. A stored hash, whether keyed or in the unkeyed form of earlier databases, accepts only
 * its own code. Sealed text opens only with its key, and the key file is created once with
 * owner-only permissions. Typed codes are normalized before they are compared, so letter case and
 * surrounding whitespace do not matter.
 */
#include "gatewayd/InstallCode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>

namespace {

using namespace gatewayd;

TEST(InstallCode, NewCodesAreReadableAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string code = NewInstallCode();
    EXPECT_TRUE(std::regex_match(code, std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}"))) << code;
    seen.insert(code);
  }
  // A repeated code would shrink the set, so 200 means every draw was new.
  EXPECT_EQ(seen.size(), 200u);
}

const ServiceKey kKey(32, 7);
const ServiceKey kOtherKey(32, 8);

// The keyed form of new codes and the unkeyed one of earlier databases.
TEST(InstallCode, HashMatchesOnlyItsCode) {
  struct Form {
    const char* what;
    InstallCodeHash (*hash)(std::string_view);
    std::size_t saltSize;
    bool keyed;
  };
  const Form forms[] = {
      {"keyed", [](std::string_view c) { return HashInstallCode(c, kKey); }, 17, true},
      {"earlier", [](std::string_view c) { return HashInstallCodeUnkeyed(c); }, 16, false},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.what);
    const InstallCodeHash h = f.hash("K3F9-22QX");
    EXPECT_EQ(h.salt.size(), f.saltSize);
    EXPECT_EQ(h.hash.size(), 32u);
    EXPECT_EQ(IsKeyedHash(h), f.keyed);
    EXPECT_TRUE(InstallCodeMatches("K3F9-22QX", h, kKey));
    EXPECT_TRUE(InstallCodeMatches(" k3f9-22qx\t", h, kKey));
    // Missing hyphens, a changed last character, a trailing hyphen and the empty string must all
    // fail, even though case and outer whitespace are forgiven.
    for (const char* other : {"", "K3F9-22QY", "K3F922QX", "K3F9-22QX-"})
      EXPECT_FALSE(InstallCodeMatches(other, h, kKey)) << other;
    // Salted: the same code hashes differently each time.
    EXPECT_NE(f.hash("K3F9-22QX").hash, h.hash);
  }
  // Without the key the hash of a code is worth nothing.
  EXPECT_FALSE(InstallCodeMatches("K3F9-22QX", HashInstallCode("K3F9-22QX", kKey), kOtherKey));
}

TEST(ServiceKey, SealedTextOpensOnlyWithItsKey) {
  const Bytes sealed = Seal(kKey, "K3F9-22QX");
  EXPECT_EQ(Open(kKey, sealed), std::optional<std::string>("K3F9-22QX"));
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()).find("K3F9"), std::string::npos);
  EXPECT_FALSE(Open(kOtherKey, sealed));
  Bytes forged = sealed;
  // Flipping one bit of byte 14 must make Open fail rather than return altered text.
  forged[14] ^= 1;
  EXPECT_FALSE(Open(kKey, forged));
  EXPECT_FALSE(Open(kKey, Bytes(10)));
}

TEST(ServiceKey, KeyFileIsMadeOnceAndPrivate) {
  sendora_test::TempDir dir;
  const std::string path = dir / "gateway.key";
  ::umask(022);
  const ServiceKey made = LoadOrCreateServiceKey(path);
  EXPECT_EQ(made.size(), 32u);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(LoadOrCreateServiceKey(path), made);
  sendora_test::WriteFile(path, "short");
  // A key file of the wrong length is refused with an exception, not replaced by a new key.
  EXPECT_THROW(LoadOrCreateServiceKey(path), std::runtime_error);
}

TEST(InstallCode, NormalizesTypedCodes) {
  EXPECT_EQ(NormalizeInstallCode(" k3f9-22qx "), "K3F9-22QX");
  EXPECT_EQ(NormalizeInstallCode("   "), "");
  // Only ASCII letters are uppercased; other bytes pass through unchanged.
  EXPECT_EQ(NormalizeInstallCode("\xC3\xA9x"), "\xC3\xA9X");
}

} // namespace
