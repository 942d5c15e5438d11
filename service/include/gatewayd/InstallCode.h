// Installation codes: made from OpenSSL's random generator, kept only as a
// salted HMAC-SHA-256 under the service's key (ServiceKey.h), compared in
// constant time. Hashes of earlier services (a salted SHA-256 without key)
// still match; the service replaces them on the next right code. The code itself leaves
// the service in the mail to the account holder and nowhere else (not in
// the database, not in the log).
//
//   NewInstallCode()              => "K3F9-22QX" (8 characters, no 0/O/1/I)
//   NormalizeInstallCode(" k3f9-22qx ") => "K3F9-22QX"
#pragma once

#include "gatewayd/ServiceKey.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace gatewayd {

struct InstallCodeHash {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

// Throws std::runtime_error when the random generator fails.
std::string NewInstallCode();
// Users type the code from a mail: case and surrounding blanks don't matter.
std::string NormalizeInstallCode(std::string_view code);
InstallCodeHash HashInstallCode(std::string_view code, const ServiceKey& key);
bool InstallCodeMatches(std::string_view code, const InstallCodeHash& stored,
                        const ServiceKey& key);
// False for a hash of the earlier, unkeyed form.
bool IsKeyedHash(const InstallCodeHash& stored);
// The earlier form, for tests of databases that hold it.
InstallCodeHash HashInstallCodeUnkeyed(std::string_view code);

} // namespace gatewayd
