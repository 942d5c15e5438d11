/*
 * Generates short installation codes and stores only salted hashes of them. New hashes are keyed
 * hashes over a salt and the normalised code, marked by a format byte at the front of the salt.
 * Unkeyed SHA-256 hashes with a bare salt are still checked and can still be made.
 * InstallCodeMatches picks the scheme from the shape of the salt and compares the digests in
 * constant time.
 */
#include "gatewayd/InstallCode.h"

#include "gatewayd/ServiceKey.h"
#include "text/Letters.h"
#include "text/Trim.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace gatewayd {
namespace {

// 32 characters that can't be mistaken for one another when typed from a
// mail: no 0/O, no 1/I.
constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr int kCodeChars = 8;
constexpr int kSaltBytes = 16;
// The first byte of a keyed hash's salt; the salts of the plain SHA-256
// hashes of earlier services are kSaltBytes long, without it.
constexpr unsigned char kKeyedFormat = 2;
const std::string_view kHashPurpose = "sendora-gatewayd installation code";

std::vector<unsigned char> Sha256(const std::vector<unsigned char>& salt, std::string_view code) {
  // The buffer is sized for any digest and then shrunk to the length returned, which is 32 for
  // SHA-256. The context is freed before any throw.
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, salt.data(), salt.size()) == 1 &&
                  EVP_DigestUpdate(ctx, code.data(), code.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok)
    throw std::runtime_error("SHA-256 failed");
  digest.resize(len);
  return digest;
}

} // namespace

std::string NewInstallCode() {
  unsigned char bytes[kCodeChars];
  // Each byte's value modulo 32 picks one of the 32 letters, and a dash goes after the fourth
  // character, as in ABCD-EF23.
  RandomBytes(bytes, kCodeChars);
  std::string code;
  for (int i = 0; i < kCodeChars; ++i) {
    if (i == kCodeChars / 2)
      code += '-';
    code += kAlphabet[bytes[i] % 32]; // 256 is a multiple of 32: no bias
  }
  return code;
}

std::string NormalizeInstallCode(std::string_view code) {
  // Used both when hashing and when checking, so both sides hash the same form of what was typed.
  return Text::UpperAZ(std::string(Text::Trim(code, " \t")));
}

namespace {

std::vector<unsigned char> KeyedDigest(const InstallCodeHash& stored, std::string_view code,
                                       const ServiceKey& key) {
  // The whole stored salt, format byte included, precedes the normalised code in the hashed data.
  std::vector<unsigned char> data(stored.salt);
  const std::string normal = NormalizeInstallCode(code);
  data.insert(data.end(), normal.begin(), normal.end());
  return KeyedHash(key, kHashPurpose, data);
}

} // namespace

InstallCodeHash HashInstallCode(std::string_view code, const ServiceKey& key) {
  InstallCodeHash h;
  h.salt.resize(1 + kSaltBytes);
  h.salt[0] = kKeyedFormat;
  RandomBytes(h.salt.data() + 1, kSaltBytes);
  h.hash = KeyedDigest(h, code, key);
  return h;
}

bool IsKeyedHash(const InstallCodeHash& stored) {
  // A keyed salt is 17 bytes starting with kKeyedFormat; a 16-byte unkeyed salt can never pass
  // this test.
  return stored.salt.size() == 1 + kSaltBytes && stored.salt[0] == kKeyedFormat;
}

bool InstallCodeMatches(std::string_view code, const InstallCodeHash& stored,
                        const ServiceKey& key) {
  const auto digest = IsKeyedHash(stored) ? KeyedDigest(stored, code, key)
                                          : Sha256(stored.salt, NormalizeInstallCode(code));
  // Lengths are compared first because CRYPTO_memcmp only compares equal-length buffers.
  return digest.size() == stored.hash.size() &&
         CRYPTO_memcmp(digest.data(), stored.hash.data(), digest.size()) == 0;
}

InstallCodeHash HashInstallCodeUnkeyed(std::string_view code) {
  InstallCodeHash h;
  h.salt.resize(kSaltBytes);
  RandomBytes(h.salt.data(), kSaltBytes);
  h.hash = Sha256(h.salt, NormalizeInstallCode(code));
  return h;
}

} // namespace gatewayd
