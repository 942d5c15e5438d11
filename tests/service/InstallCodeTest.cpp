#include "gatewayd/InstallCode.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(seen.size(), 200u);
}

TEST(InstallCode, HashMatchesOnlyItsCode) {
  const InstallCodeHash h = HashInstallCode("K3F9-22QX");
  EXPECT_EQ(h.salt.size(), 16u);
  EXPECT_EQ(h.hash.size(), 32u);
  EXPECT_TRUE(InstallCodeMatches("K3F9-22QX", h));
  EXPECT_TRUE(InstallCodeMatches(" k3f9-22qx\t", h));
  for (const char* other : {"", "K3F9-22QY", "K3F922QX", "K3F9-22QX-"})
    EXPECT_FALSE(InstallCodeMatches(other, h)) << other;
  // Salted: the same code hashes differently each time.
  EXPECT_NE(HashInstallCode("K3F9-22QX").hash, h.hash);
}

TEST(InstallCode, NormalizesTypedCodes) {
  EXPECT_EQ(NormalizeInstallCode(" k3f9-22qx "), "K3F9-22QX");
  EXPECT_EQ(NormalizeInstallCode("   "), "");
  EXPECT_EQ(NormalizeInstallCode("\xC3\xA9x"), "\xC3\xA9X");
}

} // namespace
